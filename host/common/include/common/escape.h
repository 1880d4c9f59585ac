// Showing bytes that came from a printer or the database: never raw control characters.
#pragma once

#include <string>
#include <string_view>

namespace tandril::host {

// Printable ASCII stays as it is; a backslash becomes "\\"; LF, CR and tab become "\n",
// "\r" and "\t"; every other byte (controls, DEL, bytes >= 0x80) becomes "\xNN". The
// result is one line of plain ASCII, and distinct inputs give distinct results.
[[nodiscard]] std::string EscapeText(std::string_view bytes);

// A JSON string literal, quotes included. Each byte is taken as one character (the texts
// are single-byte): controls and bytes >= 0x7F become \u00NN escapes, so the result is
// plain ASCII and valid JSON whatever the input holds.
[[nodiscard]] std::string JsonQuote(std::string_view bytes);

}  // namespace tandril::host
