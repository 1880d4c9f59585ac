// Registry texts as the version-5 export writes them, for the reader's and editor's tests.
#pragma once

#include <string>
#include <string_view>

namespace tandril::posixtest {

// UTF-16LE with its byte order mark.
inline std::string Utf16(std::u16string_view text) {
  std::string out = "\xFF\xFE";
  for (const char16_t unit : text) {
    out += static_cast<char>(unit & 0xFF);
    out += static_cast<char>(unit >> 8);
  }
  return out;
}

}  // namespace tandril::posixtest
