// The one way a host shows a moment: UTC, to the second, with the zone as "Z".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tandril::host {

// "2026-12-25 22:50:01Z" for seconds since the epoch; `unknown` for 0 or less (never
// recorded) and for a moment the calendar cannot hold.
[[nodiscard]] std::string UtcTime(std::int64_t seconds, std::string_view unknown = "-");

}  // namespace tandril::host
