// The three parallel ports the module drives, and the test that turns a name into an index.
#pragma once

#include <string_view>

namespace tandril {

inline constexpr int kPortCount = 3;

// Indexed 0..2; index i is port number i + 1. No other port is ever probed or opened.
inline constexpr std::string_view kPortNames[kPortCount] = {"LPT1", "LPT2", "LPT3"};

// "LPTn" or "LPTn:" for n in 1..3, any letter case, gives n - 1; everything else gives -1.
[[nodiscard]] int ParsePortName(std::string_view name);

}  // namespace tandril
