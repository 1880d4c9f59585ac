// The three parallel ports the module drives, and the test that turns a name into an index.
// Header only: host tools name ports the same way without linking the core.
#pragma once

#include <string_view>

#include "base/ascii_text.h"

namespace tandril {

inline constexpr int kPortCount = 3;

// Indexed 0..2; index i is port number i + 1. No other port is ever probed or opened.
inline constexpr std::string_view kPortNames[kPortCount] = {"LPT1", "LPT2", "LPT3"};

// "LPTn" or "LPTn:" for n in 1..3, any letter case, gives n - 1; everything else gives -1.
[[nodiscard]] constexpr int ParsePortName(std::string_view name) {
  if (name.size() < 4 || name.size() > 5) {
    return -1;
  }
  if (!EqualsIgnoringCase(name.substr(0, 3), "LPT")) {
    return -1;
  }
  if (name[3] < '1' || name[3] > '3') {
    return -1;
  }
  if (name.size() == 5 && name[4] != ':') {
    return -1;
  }
  return name[3] - '1';
}

}  // namespace tandril
