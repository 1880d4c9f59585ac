// Small text helpers shared by discovery and channels: bounded views of C texts (and,
// from base/, the comparison that ignores ASCII letter case).
#pragma once

#include <cstddef>
#include <cstring>
#include <span>
#include <string_view>

#include "base/ascii_text.h"

namespace tandril {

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
