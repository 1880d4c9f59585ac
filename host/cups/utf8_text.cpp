#include "cups/utf8_text.h"

#include <cstdint>

namespace tandril::cups {
namespace {

struct Lead {
  std::size_t following;  // continuation bytes the character needs; 0 for ASCII
  std::uint8_t low;       // the range the first of them must lie in (the rest: 80..BF)
  std::uint8_t high;
  bool valid;
};

// The well-formed sequences as the Unicode standard tabulates them: the narrower second
// byte after E0, ED, F0 and F4 keeps out overlong forms, surrogates and code points past
// U+10FFFF.
Lead LeadOf(std::uint8_t byte) {
  if (byte < 0x80) {
    return {0, 0, 0, true};
  }
  if (byte >= 0xc2 && byte <= 0xdf) {
    return {1, 0x80, 0xbf, true};
  }
  if (byte == 0xe0) {
    return {2, 0xa0, 0xbf, true};
  }
  if (byte == 0xed) {
    return {2, 0x80, 0x9f, true};
  }
  if (byte >= 0xe1 && byte <= 0xef) {
    return {2, 0x80, 0xbf, true};
  }
  if (byte == 0xf0) {
    return {3, 0x90, 0xbf, true};
  }
  if (byte >= 0xf1 && byte <= 0xf3) {
    return {3, 0x80, 0xbf, true};
  }
  if (byte == 0xf4) {
    return {3, 0x80, 0x8f, true};
  }
  return {0, 0, 0, false};  // 80..C1 and F5..FF never start a character
}

bool IsContinuation(std::uint8_t byte) {
  return (byte & 0xc0) == 0x80;
}

}  // namespace

std::string ValidUtf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t at = 0;
  while (at < bytes.size()) {
    const Lead lead = LeadOf(static_cast<std::uint8_t>(bytes[at]));
    if (!lead.valid) {
      out += kReplacementCharacter;
      ++at;
      continue;
    }
    std::size_t next = at + 1;
    bool broken = false;
    for (std::size_t k = 0; k < lead.following; ++k, ++next) {
      if (next == bytes.size()) {
        return out;  // cut off at the end: dropped
      }
      const auto byte = static_cast<std::uint8_t>(bytes[next]);
      const std::uint8_t low = k == 0 ? lead.low : std::uint8_t{0x80};
      const std::uint8_t high = k == 0 ? lead.high : std::uint8_t{0xbf};
      if (byte < low || byte > high) {
        broken = true;
        break;
      }
    }
    if (broken) {
      out += kReplacementCharacter;  // the byte that broke it starts afresh
    } else {
      out.append(bytes.substr(at, next - at));
    }
    at = next;
  }
  return out;
}

std::string_view CutUtf8(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) {
    return text;
  }
  std::size_t end = limit;
  while (end > 0 && IsContinuation(static_cast<std::uint8_t>(text[end]))) {
    --end;
  }
  return text.substr(0, end);
}

}  // namespace tandril::cups
