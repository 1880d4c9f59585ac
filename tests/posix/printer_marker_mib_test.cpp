// What a printer's marker and supplies tables become: the page count and the supply rows,
// whatever the agent sent.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ports/printer_marker_mib.h"

namespace tandril::snmp {
namespace {

// Names one table cell: the column's OID followed by device and row index, so device 1, row 2 is
// the column with 1.2 on its end. The column is copied first, which leaves the shared constant as
// it was.
Oid Row(const Oid &column, std::uint32_t device, std::uint32_t index) {
  Oid oid = column;
  oid.push_back(device);
  oid.push_back(index);
  return oid;
}

// Values carry sign and magnitude apart: -3 becomes negative = true with number = 3. The negation
// needs n above the lowest int64; the lowest passed here is -2147483648.
Value Int(Oid oid, std::int64_t n) {
  Value v;
  v.oid = std::move(oid);
  v.type = ValueType::kInteger;
  v.negative = n < 0;
  v.number = n < 0 ? static_cast<std::uint64_t>(-n) : static_cast<std::uint64_t>(n);
  return v;
}

// The number keeps its default here, so a decoder that ignored the type would read "1234" as some
// number instead of refusing it.
Value Text(Oid oid, std::string text) {
  Value v;
  v.oid = std::move(oid);
  v.type = ValueType::kOctets;
  v.octets = std::move(text);
  return v;
}

// Units and counts arrive as separate columns and are joined by device and marker index. An empty
// `pages` means that no page count may be reported, which differs from a count of 0.
TEST(LifeCount, TheFirstMarkerOfTheFirstDeviceCountsInPagesOnly) {
  struct Case {
    const char *what;
    std::vector<Value> units, counts;
    std::optional<std::uint64_t> pages;
  };
  const Oid &unit = kMarkerCounterUnitColumn;
  const Oid &count = kMarkerLifeCountColumn;
  // A missing unit still lets the count through, while a unit that is present but wrong blocks it.
  // In the lowest-row case 2.1, 1.3 and 1.2 arrive in that order and 1.2 wins with 9: the device
  // is compared before the marker.
  const Case cases[] = {
      {"impressions", {Int(Row(unit, 1, 1), 7)}, {Int(Row(count, 1, 1), 1234)}, 1234},
      {"sheets", {Int(Row(unit, 1, 1), 8)}, {Int(Row(count, 1, 1), 99)}, 99},
      {"no unit given", {}, {Int(Row(count, 1, 1), 5)}, 5},
      {"zero", {}, {Int(Row(count, 1, 1), 0)}, 0},
      {"the full Counter32", {}, {Int(Row(count, 1, 1), 4294967295)}, 4294967295u},
      {"meters are no pages", {Int(Row(unit, 1, 1), 17)}, {Int(Row(count, 1, 1), 80)}, {}},
      {"a unit that is text", {Text(Row(unit, 1, 1), "7")}, {Int(Row(count, 1, 1), 80)}, {}},
      {"the second marker's unit says nothing of the first's",
       {Int(Row(unit, 1, 2), 17)},
       {Int(Row(count, 1, 1), 12), Int(Row(count, 1, 2), 30)},
       12},
      {"not summed over markers",
       {},
       {Int(Row(count, 1, 1), 100), Int(Row(count, 1, 2), 100)},
       100},
      {"lowest row wins, whatever the order",
       {},
       {Int(Row(count, 2, 1), 7), Int(Row(count, 1, 3), 8), Int(Row(count, 1, 2), 9)},
       9},
      {"negative", {}, {Int(Row(count, 1, 1), -2)}, {}},
      {"a count that is text", {}, {Text(Row(count, 1, 1), "1234")}, {}},
      {"no rows", {}, {}, {}},
      {"outside the column", {}, {Int(Row(unit, 1, 1), 40)}, {}},
      {"one arc short", {}, {Int(Oid{1, 3, 6, 1, 2, 1, 43, 10, 2, 1, 4, 1}, 40)}, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // Both sides are optionals, so the "zero" case passes only with a real 0 and fails if the
    // decoder gives nothing.
    EXPECT_EQ(DecodeLifeCount(c.units, c.counts), c.pages);
  }
}

// The members' order matters: the cases below fill a Table by position, as type, description,
// maxCapacity, level.
struct Table {
  std::vector<Value> type, description, maxCapacity, level;
  Supplies Decode() const { return DecodeSupplies({type, description, maxCapacity, level}); }
};

TEST(Supplies, RowsJoinTheirColumnsAndKeepTheSpecialLevels) {
  Table t;
  // Row 1 has an ordinary level; rows 2 to 4 hold -1, -2 and -3, which must come out as
  // kSupplyOther, kSupplyUnknown and kSupplySomeRemains.
  t.level = {Int(Row(kSuppliesLevelColumn, 1, 1), 40), Int(Row(kSuppliesLevelColumn, 1, 2), -1),
             Int(Row(kSuppliesLevelColumn, 1, 3), -2), Int(Row(kSuppliesLevelColumn, 1, 4), -3)};
  // Row 3 is left out on purpose, to show what a missing capacity becomes.
  t.maxCapacity = {Int(Row(kSuppliesMaxCapacityColumn, 1, 1), 200),
                   Int(Row(kSuppliesMaxCapacityColumn, 1, 2), -1),
                   Int(Row(kSuppliesMaxCapacityColumn, 1, 4), 100)};
  // Only rows 1 and 4 have a type and a description; the others must still appear, with kind 0
  // where no type was sent.
  t.type = {Int(Row(kSuppliesTypeColumn, 1, 1), 3), Int(Row(kSuppliesTypeColumn, 1, 4), 15)};
  t.level.push_back(Int(Row(kSuppliesLevelColumn, 1, 5), 9));
  t.maxCapacity.push_back(Int(Row(kSuppliesMaxCapacityColumn, 1, 5), 0));
  t.description = {Text(Row(kSuppliesDescriptionColumn, 1, 1), "Black Toner"),
                   Text(Row(kSuppliesDescriptionColumn, 1, 4), "Fuser\x1b[2J")};
  const Supplies s = t.Decode();
  ASSERT_EQ(s.rows.size(), 5u);
  EXPECT_EQ(s.refused, 0u);
  EXPECT_FALSE(s.cut);
  EXPECT_EQ(s.rows[0].index, 1u);
  EXPECT_EQ(s.rows[0].level, 40);
  EXPECT_EQ(s.rows[0].maxCapacity, 200);
  EXPECT_EQ(s.rows[0].kind, 3u);
  EXPECT_EQ(s.rows[0].description, "Black Toner");
  EXPECT_EQ(s.rows[1].level, kSupplyOther);
  EXPECT_EQ(s.rows[1].maxCapacity, kSupplyOther);
  EXPECT_EQ(s.rows[1].kind, 0u);
  EXPECT_EQ(s.rows[2].level, kSupplyUnknown);
  EXPECT_EQ(s.rows[2].maxCapacity, kSupplyUnknown);  // none given
  EXPECT_EQ(s.rows[3].level, kSupplySomeRemains);
  EXPECT_EQ(s.rows[3].description, "Fuser?[2J");     // the escape is no longer one
  EXPECT_EQ(s.rows[4].maxCapacity, kSupplyUnknown);  // a capacity of 0 measures nothing
}

// Each case spoils row 5 in one way, and a sound row 1 is added to all of them. One bad column is
// enough to drop its whole row, even when the level itself is good.
TEST(Supplies, ARowWithAnythingWrongIsRefusedAndTheOthersKept) {
  struct Case {
    const char *what;
    Table table;
  };
  const Oid &level = kSuppliesLevelColumn;
  const Case cases[] = {
      {"a level below the special values", {{}, {}, {}, {Int(Row(level, 1, 5), -4)}}},
      {"a level of INT32_MIN", {{}, {}, {}, {Int(Row(level, 1, 5), -2147483648LL)}}},
      {"a level past 32 bits", {{}, {}, {}, {Int(Row(level, 1, 5), 4294967296LL)}}},
      {"a level that is text", {{}, {}, {}, {Text(Row(level, 1, 5), "50")}}},
      {"a capacity of -3",
       {{}, {}, {Int(Row(kSuppliesMaxCapacityColumn, 1, 5), -3)}, {Int(Row(level, 1, 5), 5)}}},
      {"a capacity that is text",
       {{}, {}, {Text(Row(kSuppliesMaxCapacityColumn, 1, 5), "x")}, {Int(Row(level, 1, 5), 5)}}},
      {"a description that is a number",
       {{}, {Int(Row(kSuppliesDescriptionColumn, 1, 5), 3)}, {}, {Int(Row(level, 1, 5), 5)}}},
      {"a type of zero",
       {{Int(Row(kSuppliesTypeColumn, 1, 5), 0)}, {}, {}, {Int(Row(level, 1, 5), 5)}}},
      {"a row twice", {{}, {}, {}, {Int(Row(level, 1, 5), 5), Int(Row(level, 1, 5), 6)}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Table t = c.table;
    // Added after the bad row, so the decoder has to carry on past a refusal to find it.
    t.level.push_back(Int(Row(level, 1, 1), 77));
    const Supplies s = t.Decode();
    ASSERT_EQ(s.rows.size(), 1u);
    EXPECT_EQ(s.rows[0].index, 1u);
    EXPECT_EQ(s.rows[0].level, 77);
    // The row sent twice also counts as one refusal, and neither of its levels, 5 or 6, is kept.
    EXPECT_EQ(s.refused, 1u);
  }
}

TEST(Supplies, OnlyTheFirstDevicesRowsUpToTheBound) {
  Table t;
  // Devices 3 and 4 are interleaved, 40 rows each, so the decoder can't just stop at the first
  // foreign row. The first device is the lowest one present, not necessarily number 1.
  for (std::uint32_t i = 1; i <= 40; ++i) {
    t.level.push_back(Int(Row(kSuppliesLevelColumn, 3, i), i));
    // Levels from 1001 up make a row of device 4 stand out if it slips in among device 3's 1, 2,
    // 3.
    t.level.push_back(Int(Row(kSuppliesLevelColumn, 4, i), 1000 + i));
  }
  t.level.push_back(Int(Row(kSuppliesLevelColumn, 7, 1), 5));
  t.description.push_back(Text(Row(kSuppliesDescriptionColumn, 3, 1), std::string(300, 'x')));
  const Supplies s = t.Decode();
  ASSERT_EQ(s.rows.size(), kSuppliesMax);
  EXPECT_TRUE(s.cut);
  // The rows kept are the lowest indexes in ascending order without gaps: position 0 holds index 1
  // and level 1, and so on.
  for (std::size_t i = 0; i < s.rows.size(); ++i) {
    EXPECT_EQ(s.rows[i].index, i + 1);
    EXPECT_EQ(s.rows[i].level, static_cast<std::int32_t>(i + 1));
  }
  EXPECT_EQ(s.rows[0].description, std::string(kSupplyDescriptionMax, 'x'));

  // A table that exactly fills the bound has lost nothing, so `cut` must stay false; this catches
  // an off-by-one in the limit.
  Table exact;
  for (std::uint32_t i = 1; i <= kSuppliesMax; ++i) {
    exact.level.push_back(Int(Row(kSuppliesLevelColumn, 1, i), 1));
  }
  EXPECT_FALSE(exact.Decode().cut);
  EXPECT_TRUE(Table{}.Decode().rows.empty());
}

TEST(SignedValue, OnlyIntegersThatFit) {
  EXPECT_EQ(SignedValue(Int({1}, -3)), -3);
  EXPECT_EQ(SignedValue(Int({1}, 12)), 12);
  Value zero = Int({1}, 0);
  // A minus sign on a magnitude of 0 is a form that Int() never builds, so it is set by hand; it
  // is refused rather than read as 0.
  zero.negative = true;
  EXPECT_EQ(SignedValue(zero), std::nullopt);
  Value huge = Int({1}, 0);
  // 2^64 - 1 would turn into -1 if it were merely cast to a signed type, and -1 is a special
  // supply level.
  huge.number = ~std::uint64_t{0};
  EXPECT_EQ(SignedValue(huge), std::nullopt);
  EXPECT_EQ(SignedValue(Text({1}, "1")), std::nullopt);
}

}  // namespace
}  // namespace tandril::snmp
