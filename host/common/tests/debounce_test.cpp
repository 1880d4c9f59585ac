// One discovery per burst of device events, on a clock the test moves.
#include "common/debounce.h"

#include <gtest/gtest.h>

#include <vector>

namespace tandril::host {
namespace {

// Feeds events at the given times (ms) and polls every millisecond up to `until`, as the
// service's loop would; the times at which the debounce said "act".
std::vector<std::uint64_t> ActsAt(const std::vector<std::uint64_t> &events, std::uint64_t until,
                                  Debounce debounce = Debounce(200, 600)) {
  std::vector<std::uint64_t> acted;
  std::size_t next = 0;
  for (std::uint64_t now = 0; now <= until; ++now) {
    while (next < events.size() && events[next] == now) {
      debounce.Event(now);
      ++next;
    }
    if (debounce.TakeDue(now)) {
      acted.push_back(now);
    }
  }
  return acted;
}

TEST(DebounceTest, ActsOncePerBurstAfterItSettles) {
  struct Case {
    const char *label;
    std::vector<std::uint64_t> events;
    std::vector<std::uint64_t> acts;
  };
  const Case cases[] = {
      {"nothing", {}, {}},
      {"one event", {100}, {300}},
      {"a plug-in's burst", {100, 101, 105, 140, 180}, {380}},
      {"two bursts apart", {100, 120, 1000, 1010}, {320, 1210}},
      // Events every 150 ms never leave 200 ms of quiet: the bound after the first acts.
      {"a stream", {0, 150, 300, 450, 600, 750, 900}, {600, 1100}},
      {"an event just after acting starts the next burst", {100, 301}, {300, 501}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(ActsAt(c.events, 2000), c.acts);
  }
}

TEST(DebounceTest, SaysHowLongToWait) {
  Debounce debounce(200, 600);
  EXPECT_FALSE(debounce.WaitMs(0).has_value());
  debounce.Event(1000);
  EXPECT_EQ(debounce.WaitMs(1000), 200u);
  EXPECT_EQ(debounce.WaitMs(1150), 50u);
  debounce.Event(1150);
  EXPECT_EQ(debounce.WaitMs(1150), 200u);
  debounce.Event(1500);
  EXPECT_EQ(debounce.WaitMs(1500), 100u);  // the 600 ms bound from 1000
  EXPECT_FALSE(debounce.TakeDue(1599));
  EXPECT_EQ(debounce.WaitMs(1700), 0u);  // overdue reads as now
  EXPECT_TRUE(debounce.TakeDue(1700));
  EXPECT_FALSE(debounce.TakeDue(1700));
  EXPECT_FALSE(debounce.WaitMs(1700).has_value());
}

}  // namespace
}  // namespace tandril::host
