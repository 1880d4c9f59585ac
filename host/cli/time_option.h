// Times given on the command line, in seconds (--timeout, --stall-timeout, --answer-wait).
#pragma once

#include <cmath>
#include <string>

#include <fmt/format.h>

namespace tandril::cli {

// The longest time an option takes: one day. Longer ones would not be waited for anyway,
// and the deadline they make must stay within the clock's range.
inline constexpr double kMaxOptionSeconds = 86400;

// The finest time an option tells apart: one millisecond.
inline constexpr double kOptionResolutionSeconds = 0.001;

// Why `seconds` is not a time an option takes, empty when it is one. A time is a finite
// number of seconds, at most kMaxOptionSeconds; zero only where `zeroAllowed`, and any
// other value at least kOptionResolutionSeconds (which would otherwise act as zero).
[[nodiscard]] inline std::string TimeOptionError(double seconds, bool zeroAllowed) {
  if (!std::isfinite(seconds)) {
    return "not a finite number of seconds";
  }
  if (seconds < 0 || (seconds == 0 && !zeroAllowed)) {
    return zeroAllowed ? "must not be negative" : "must be above zero";
  }
  if (seconds > kMaxOptionSeconds) {
    return fmt::format("{} s is more than the longest time taken, {} s", seconds,
                       kMaxOptionSeconds);
  }
  if (seconds != 0 && seconds < kOptionResolutionSeconds) {
    return fmt::format("{} s is shorter than the finest time told apart, {} s", seconds,
                       kOptionResolutionSeconds);
  }
  return {};
}

}  // namespace tandril::cli
