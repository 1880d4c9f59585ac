// Timing the module's call against the same work done by hand, in rounds that alternate
// which side goes first, so that drift over the run falls on both sides alike.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "common/clock.h"

namespace tandril::bench {

// How many calls make a round of about `roundMs`, timed over `least` calls of `call`;
// at least `least`, at most `most`.
template <class Call>
int CallsPerRound(double roundMs, int least, int most, Call call) {
  const std::int64_t start = WallNs();
  for (int i = 0; i < least; ++i) {
    (void)call();
  }
  const double nsPerCall = static_cast<double>(WallNs() - start) / least;
  return static_cast<int>(std::clamp(roundMs * 1e6 / std::max(nsPerCall, 1.0),
                                     static_cast<double>(least), static_cast<double>(most)));
}

// Microseconds per call, one figure a round and side.
struct RoundTimes {
  std::vector<double> moduleUs;
  std::vector<double> handUs;
};

// `rounds` rounds of `calls` calls of each side; false as soon as a call returns false.
template <class Module, class Hand>
bool TimeRounds(int rounds, int calls, Module module, Hand hand, RoundTimes &times) {
  for (int r = 0; r < rounds; ++r) {
    for (int side = 0; side < 2; ++side) {
      const bool moduleSide = (side == 0) == (r % 2 == 0);
      const std::int64_t start = WallNs();
      bool ok = true;
      for (int i = 0; i < calls && ok; ++i) {
        ok = moduleSide ? module() : hand();
      }
      if (!ok) {
        return false;
      }
      (moduleSide ? times.moduleUs : times.handUs)
          .push_back(static_cast<double>(WallNs() - start) / 1e3 / calls);
    }
  }
  return true;
}

}  // namespace tandril::bench
