// Supplies as people read them: a percentage only where level and capacity are both numbers,
// the Printer MIB's special values as words, a name even where the printer gave none.
#include <gtest/gtest.h>

#include <cstdio>

#include "common/supply_text.h"

namespace tandril::host {
namespace {

// The defaults serve rows that look only at the numbers. The description goes in with snprintf,
// which cuts it to the field and ends it with a NUL, so a long one cannot run over.
SupplyLevel Supply(int32_t level, int32_t maxCapacity, uint32_t kind = 0,
                   const char *description = "", uint32_t index = 1) {
  SupplyLevel supply{};
  supply.index = index;
  supply.level = level;
  supply.maxCapacity = maxCapacity;
  supply.kind = kind;
  std::snprintf(supply.description, sizeof supply.description, "%s", description);
  return supply;
}

// Percentages are rounded to the nearest: 1 of 3 gives 33% and 2 of 3 gives 67%. The row with the
// largest int32_t on both sides would overflow if the level were multiplied by 100 in 32 bits. A
// special level decides the text before the capacity is looked at; a real level with a special
// capacity is shown as the plain number.
TEST(SupplyText, LevelsAsPercentagesOrWordsNeverTheSpecialNumbers) {
  struct Case {
    int32_t level, maxCapacity;
    const char *text;
    std::optional<double> ratio;
  } cases[] = {
      {30, 100, "30%", 0.3},
      {1, 3, "33%", 1.0 / 3},
      {2, 3, "67%", 2.0 / 3},
      {0, 4000, "0%", 0.0},
      {4000, 4000, "100%", 1.0},
      {2147483647, 2147483647, "100%", 1.0},
      {DB_SUPPLY_LEVEL_SOME, 100, "some remains", std::nullopt},
      {DB_SUPPLY_LEVEL_UNKNOWN, 100, "unknown", std::nullopt},
      {DB_SUPPLY_LEVEL_OTHER, DB_SUPPLY_LEVEL_OTHER, "other", std::nullopt},
      {1200, DB_SUPPLY_LEVEL_UNKNOWN, "1200 (capacity unknown)", std::nullopt},
      {5, DB_SUPPLY_LEVEL_OTHER, "5 (capacity other)", std::nullopt},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    const SupplyLevel supply = Supply(c.level, c.maxCapacity);
    EXPECT_EQ(SupplyLevelText(supply), c.text);
    // Compared exactly, so the ratio has to be the plain quotient: one worked back from the
    // percentage would give 0.33 for a third.
    EXPECT_EQ(SupplyRatio(supply), c.ratio);
  }
  // No padding zeros and no bare decimal point for whole values.
  EXPECT_EQ(RatioText(0.3), "0.3");
  EXPECT_EQ(RatioText(1), "1");
  EXPECT_EQ(RatioText(0), "0");
}

// The description comes first, then a word for the kind, then the index. Kinds 0 and 999 have no
// word, so "supply 7" and "supply 8" remain.
TEST(SupplyText, ANameFromTheDescriptionTheKindOrTheIndex) {
  EXPECT_EQ(SupplyName(Supply(1, 2, 3, "Black Toner Cartridge")), "Black Toner Cartridge");
  EXPECT_EQ(SupplyName(Supply(1, 2, 3)), "toner");
  EXPECT_EQ(SupplyName(Supply(1, 2, 9)), "photoconductor");
  EXPECT_EQ(SupplyName(Supply(1, 2, 0, "", 7)), "supply 7");
  EXPECT_EQ(SupplyName(Supply(1, 2, 999, "", 8)), "supply 8");
}

}  // namespace
}  // namespace tandril::host
