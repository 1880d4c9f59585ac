// How a supply level reads: a percentage, or the printer's word for a level it cannot give.
#include <gtest/gtest.h>

#include "common/supply_text.h"

namespace tandril::host {
namespace {

TEST(SupplyText, PercentagesOfTheCapacityAndWordsForTheRest) {
  struct Case {
    std::int32_t level, max;
    const char *text;
    std::optional<int> percent;
  };
  const Case cases[] = {
      {50, 200, "25%", 25},
      {1, 200, "1%", 1},  // 0.5 rounds up
      {0, 200, "0%", 0},
      {199, 200, "100%", 100},  // 99.5 rounds up
      {250, 200, "100%", 100},  // refilled past its capacity: full
      {2147483647, 2147483647, "100%", 100},
      {-1, 100, "other", {}},
      {-2, 100, "unknown", {}},
      {-3, 100, "some remains", {}},
      {700, -2, "unknown", {}},  // no capacity to measure it by
      {700, -1, "unknown", {}},
      {700, 0, "unknown", {}},
      {-3, -2, "some remains", {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.level << " of " << c.max);
    EXPECT_EQ(SupplyLevelText(c.level, c.max), c.text);
    EXPECT_EQ(SupplyPercent(c.level, c.max), c.percent);
  }
}

}  // namespace
}  // namespace tandril::host
