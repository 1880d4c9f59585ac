// What the library takes as text: well-formed UTF-8 (host ids), and beyond that free of
// control characters (names and descriptions meant to be shown).
#pragma once

#include <string>
#include <string_view>

namespace tandril::peridb {

// Well-formed UTF-8: no stray continuation bytes, no overlong forms, no surrogates, nothing
// past U+10FFFF.
[[nodiscard]] bool IsUtf8(std::string_view text);

// Well-formed UTF-8 with no control character (U+0000-U+001F, U+007F-U+009F).
[[nodiscard]] bool IsPrintable(std::string_view text);

// text with each byte that breaks IsPrintable (and any C1 character) as '?': what a store
// hands out when a row was written behind the library's back.
[[nodiscard]] std::string MadePrintable(std::string_view text);

}  // namespace tandril::peridb
