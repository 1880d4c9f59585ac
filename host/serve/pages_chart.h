// A printer's pages per day, from its page counter readings, as numbers and as an SVG bar
// chart made on the server.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tandril/peridb_host.h"

namespace tandril::serve {

inline constexpr int kChartDays = 30;
inline constexpr int kChartWidth = 1000;  // user units; the stylesheet scales it
inline constexpr int kChartHeight = 120;

struct DayPages {
  int64_t day = 0;     // midnight UTC
  uint64_t pages = 0;  // added by readings first made that day
  bool reset = false;  // a reading that day went below the one before: the counter was replaced
};

// The last `days` days up to the one `now` falls in, oldest first; readings newest first, as
// DBCounterHistory gives them. A reset adds no pages (its count is kept, not subtracted).
[[nodiscard]] std::vector<DayPages> PagesPerDay(const std::vector<CounterReading> &readings,
                                                int64_t now, int days = kChartDays);

// The bars of PagesPerDay, each with its day and count on hover; a replaced counter is
// marked on its day.
[[nodiscard]] std::string PagesChartSvg(const std::vector<DayPages> &days);

}  // namespace tandril::serve
