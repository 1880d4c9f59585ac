/*
 * Checks a time in seconds and returns why it is refused, or an empty text; the finite test comes
 * first because NaN would slip through each later comparison, while 0.0005 is caught by the last
 * one.
 */
#include "cli/time_option.h"

#include <cmath>

#include <fmt/format.h>

namespace tandril::cli {

std::string TimeOptionError(double seconds, bool zeroAllowed) {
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
