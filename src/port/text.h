// Small text helpers shared by discovery and channels: bounded views of C texts and the
// comparison that ignores ASCII letter case.
#pragma once

#include <cstddef>
#include <cstring>
#include <span>
#include <string_view>

namespace tandril {

// ASCII letters only; every other byte compares exactly.
[[nodiscard]] constexpr char AsciiUpper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - ('a' - 'A')) : c;
}

[[nodiscard]] constexpr bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) {
    return false;
  }
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (AsciiUpper(a[i]) != AsciiUpper(b[i])) {
      return false;
    }
  }
  return true;
}

// The text in `buffer` up to its first zero byte, or the whole buffer when it holds none:
// a text someone else filled is never read past its buffer.
[[nodiscard]] inline std::string_view BufferText(std::span<const char> buffer) {
  return {buffer.data(), strnlen(buffer.data(), buffer.size())};
}

// A caller's C text, read at most `limit` bytes far. Callers pick a limit one past the
// longest text they could match, so a longer text still compares unequal. Null reads as
// the empty text.
[[nodiscard]] inline std::string_view BoundedText(const char *text, std::size_t limit) {
  return text == nullptr ? std::string_view{} : std::string_view{text, strnlen(text, limit)};
}

}  // namespace tandril
