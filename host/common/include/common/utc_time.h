// The one way a host shows a moment: UTC, to the second, with the zone as "Z". Header only:
// the database library's own lines show moments the same way.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

namespace tandril::host {

// "2026-12-25 22:50:01Z" for seconds since the epoch; `unknown` for 0 or less (never
// recorded) and for a moment the calendar cannot hold.
[[nodiscard]] inline std::string UtcTime(std::int64_t seconds, std::string_view unknown = "-") {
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
