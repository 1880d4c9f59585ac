// IPP text is UTF-8: what a printer or the database gives is made so by one rule before
// cupsd shows it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tandril::cups {

// U+FFFD REPLACEMENT CHARACTER.
inline constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

// `bytes` as well-formed UTF-8. A character left incomplete at the very end (where a byte
// limit cut it: the driver hands over at most 255 bytes of a device ID) is dropped; every
// other maximal ill-formed subsequence (a stray continuation byte, a byte that never starts
// a character, an overlong form, a surrogate, a code point past U+10FFFF, a sequence broken
// off by the next character) becomes one U+FFFD.
[[nodiscard]] std::string ValidUtf8(std::string_view bytes);

// The longest prefix of the well-formed UTF-8 `text` that is at most `limit` bytes long and
// ends where a character ends.
[[nodiscard]] std::string_view CutUtf8(std::string_view text, std::size_t limit);

}  // namespace tandril::cups
