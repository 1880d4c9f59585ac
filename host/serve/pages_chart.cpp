/*
 * Adds up a printer's pages by UTC day and draws the sums as an SVG string. PagesPerDay turns
 * counter readings into one bucket per day, days without readings included, and PagesChartSvg
 * draws such buckets from left to right in the order given. No state is kept between calls, and
 * the current time comes in as an argument.
 */
#include "serve/pages_chart.h"

#include <algorithm>
#include <cstdio>

#include "serve/text.h"

namespace tandril::serve {
namespace {

constexpr int64_t kDay = 86400;
constexpr int kAxisHeight = 16;

// Rounds down to midnight UTC, also before 1970, where % gives a negative remainder: -1 becomes -1
// - 86399 = -86400, and -86400 stays as it is.
int64_t DayOf(int64_t at) {
  return at >= 0 ? at - at % kDay : at - (kDay + at % kDay) % kDay;
}

std::string Number(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", value);
  return text;
}

std::string Date(int64_t day) {
  return UtcTime(day).substr(0, 10);
}

}  // namespace

std::vector<DayPages> PagesPerDay(const std::vector<CounterReading> &readings, int64_t now,
                                  int days) {
  // At least one bucket, so that out.size() - 1 cannot wrap when days is 0 or negative.
  std::vector<DayPages> out(static_cast<size_t>(std::max(days, 1)));
  const int64_t last = DayOf(now);
  const int64_t first = last - static_cast<int64_t>(out.size() - 1) * kDay;
  for (size_t i = 0; i < out.size(); ++i) {
    out[i].day = first + static_cast<int64_t>(i) * kDay;
  }
  for (const CounterReading &reading : readings) {
    const int64_t day = DayOf(reading.since);
    // Keeps the index below in range: with 30 days it runs from 0 to 29. Readings dated after
    // today are dropped too.
    if (day < first || day > last) {
      continue;
    }
    DayPages &bucket = out[static_cast<size_t>((day - first) / kDay)];
    bucket.pages += reading.added;
    // One reset marks the whole day; other readings of that day cannot clear it.
    bucket.reset = bucket.reset || (reading.flags & DB_COUNTER_RESET) != 0;
  }
  return out;
}

std::string PagesChartSvg(const std::vector<DayPages> &days) {
  // Starts at 1 so that the division by most holds when no day has pages; every bar then has
  // height 0.
  uint64_t most = 1;
  for (const DayPages &day : days) {
    most = std::max(most, day.pages);
  }
  const int barsHeight = kChartHeight - kAxisHeight;
  const double slot = static_cast<double>(kChartWidth) / static_cast<double>(days.size());
  std::string svg =
      "<svg class=\"pages-chart\" xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 " +
      std::to_string(kChartWidth) + " " + std::to_string(kChartHeight) +
      "\" role=\"img\" aria-label=\"pages per day\">";
  for (size_t i = 0; i < days.size(); ++i) {
    const DayPages &day = days[i];
    // The busiest day fills all 104 units. If it has 200 pages, a day of 50 gets height 26.0 and
    // starts at y 78.0, as y grows downwards.
    const double height = static_cast<double>(day.pages) / static_cast<double>(most) *
                          static_cast<double>(barsHeight);
    const double x = slot * static_cast<double>(i);
    const std::string title = Date(day.day) + ": " + std::to_string(day.pages) +
                              (day.pages == 1 ? " page" : " pages") +
                              (day.reset ? " (counter reset)" : "");
    svg += "<rect class=\"bar\" data-day=\"" + Date(day.day) + "\" data-pages=\"" +
           std::to_string(day.pages) + "\" x=\"" + Number(x + slot * 0.1) + "\" y=\"" +
           Number(static_cast<double>(barsHeight) - height) + "\" width=\"" + Number(slot * 0.8) +
           "\" height=\"" + Number(height) + "\"><title>" + Html(title) + "</title></rect>";
    if (day.reset) {
      svg += "<line class=\"reset\" x1=\"" + Number(x + slot / 2) + "\" y1=\"0\" x2=\"" +
             Number(x + slot / 2) + "\" y2=\"" + std::to_string(barsHeight) + "\"><title>" +
             Html(Date(day.day) + ": counter reset") + "</title></line>";
    }
  }
  const std::string axisY = std::to_string(kChartHeight - 3);
  if (!days.empty()) {
    svg += "<text class=\"axis\" x=\"0\" y=\"" + axisY + "\">" + Html(Date(days.front().day)) +
           "</text><text class=\"axis\" x=\"" + std::to_string(kChartWidth) + "\" y=\"" + axisY +
           "\" text-anchor=\"end\">" + Html(Date(days.back().day)) + "</text>";
  }
  return svg + "</svg>";
}

}  // namespace tandril::serve
