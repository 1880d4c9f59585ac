// Times given on the command line, in seconds (--timeout, --stall-timeout, --answer-wait).
#pragma once

#include <string>

namespace tandril::cli {

// The longest time an option takes: one day. Longer ones would not be waited for anyway,
// and the deadline they make must stay within the clock's range.
inline constexpr double kMaxOptionSeconds = 86400;

// The finest time an option tells apart: one millisecond.
inline constexpr double kOptionResolutionSeconds = 0.001;

// Why `seconds` is not a time an option takes, empty when it is one. A time is a finite
// number of seconds, at most kMaxOptionSeconds; zero only where `zeroAllowed`, and any
// other value at least kOptionResolutionSeconds (which would otherwise act as zero).
[[nodiscard]] std::string TimeOptionError(double seconds, bool zeroAllowed);

}  // namespace tandril::cli
