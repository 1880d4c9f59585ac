/*
 * Formats seconds since 1970 as UTC text, 1 giving "1970-01-01 00:00:01Z", and falls back to the
 * caller's text for zero, negative or unconvertible times.
 */
#include "common/utc_time.h"

#include <ctime>

namespace tandril::host {

std::string UtcTime(std::int64_t seconds, std::string_view unknown) {
  if (seconds <= 0) {
    return std::string(unknown);
  }
  const auto when = static_cast<std::time_t>(seconds);
  std::tm parts{};
  char text[32] = "";
  if (gmtime_r(&when, &parts) == nullptr ||
      std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%SZ", &parts) == 0) {
    return std::string(unknown);
  }
  return text;
}

}  // namespace tandril::host
