// Test support: whether bytes are well-formed UTF-8, checked apart from the backend's own
// code (decoded by bit patterns, then overlong forms, surrogates and code points past
// U+10FFFF refused).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tandril::cups {

inline bool WellFormedUtf8(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    const auto lead = static_cast<unsigned char>(text[at]);
    std::size_t length = 0;
    std::uint32_t point = 0;
    if (lead < 0x80) {
      length = 1;
      point = lead;
    } else if ((lead & 0xe0) == 0xc0) {
      length = 2;
      point = lead & 0x1fu;
    } else if ((lead & 0xf0) == 0xe0) {
      length = 3;
      point = lead & 0x0fu;
    } else if ((lead & 0xf8) == 0xf0) {
      length = 4;
      point = lead & 0x07u;
    } else {
      return false;
    }
    if (at + length > text.size()) {
      return false;
    }
    for (std::size_t k = 1; k < length; ++k) {
      const auto byte = static_cast<unsigned char>(text[at + k]);
      if ((byte & 0xc0) != 0x80) {
        return false;
      }
      point = point << 6 | (byte & 0x3fu);
    }
    constexpr std::uint32_t kShortest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (point < kShortest[length] || (point >= 0xd800 && point <= 0xdfff) || point > 0x10ffff) {
      return false;
    }
    at += length;
  }
  return true;
}

}  // namespace tandril::cups
