// Page counter readings and inventories: counts that stand still extend one reading, a lower
// count is kept and marked as a reset, the bounds, the fleet's sums since a time, and the
// upgrade of a version-2 database. Every call names its own time: no test waits on a clock.
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "peridb/db_fixture.h"
#include "peridb/earlier_schemas.h"

namespace tandril::peridb_test {
namespace {

using Counters = DbTest;

// Asks twice: a null buffer with room for 0 gets only the count, then a vector of that size takes
// the readings, newest first. The second call must report the same total, so the count may not
// depend on the room given. The checks are EXPECT because gtest's ASSERT macros need a function
// returning void; after a failure the caller still gets a vector.
std::vector<CounterReading> Readings(PeripheralId id) {
  uint32_t total = 0;
  EXPECT_EQ(DBCounterHistory(id, nullptr, 0, &total), DB_OK) << DBLastError();
  std::vector<CounterReading> readings(total);
  uint32_t again = 0;
  EXPECT_EQ(DBCounterHistory(id, readings.data(), total, &again), DB_OK) << DBLastError();
  EXPECT_EQ(again, total);
  return readings;
}

// Sizes its vector with a count-only call, as Readings does. In the second call total is both the
// room, passed by value, and the place for the new count. Callers that take element [0] directly
// rely on at least one peripheral being listed.
std::vector<FleetCounter> Fleet(int64_t since) {
  uint32_t total = 0;
  EXPECT_EQ(DBListFleetCounters(since, nullptr, 0, &total), DB_OK) << DBLastError();
  std::vector<FleetCounter> rows(total);
  EXPECT_EQ(DBListFleetCounters(since, rows.data(), total, &total), DB_OK) << DBLastError();
  return rows;
}

// Feeds seven counts to one peripheral and expects five readings: a repeated count moves the until
// of the newest reading, a higher one starts a reading with the difference as added, and a lower
// one starts a reading marked as a reset.
TEST_F(Counters, CountsExtendAddOrMarkAReplacedCounter) {
  const PeripheralId id = Add("Model C");
  ASSERT_NE(id, 0u) << DBLastError();
  struct Step {
    uint64_t pages;
    int64_t at;
  };
  // 100 at 1000 and again at 1060 become one reading from 1000 to 1060. 103 and 106 add 3 each. 4
  // is below 106, so it is a reset with nothing added, and its repeat stretches it to 1300. 9 then
  // adds 5, counted from 4 and not from 106.
  const Step steps[] = {{100, 1000}, {100, 1060}, {103, 1120}, {106, 1180},
                        {4, 1240},   {4, 1300},   {9, 1360}};
  for (const Step &step : steps) {
    ASSERT_EQ(DBRecordCounter(id, step.pages, step.at), DB_OK) << DBLastError();
  }
  struct Expected {
    int64_t since, until;
    uint64_t pages, added;
    uint32_t flags;
  };
  // Newest first.
  const Expected expected[] = {{1360, 1360, 9, 5, 0},
                               {1240, 1300, 4, 0, DB_COUNTER_RESET},
                               {1180, 1180, 106, 3, 0},
                               {1120, 1120, 103, 3, 0},
                               {1000, 1060, 100, 0, 0}};
  const std::vector<CounterReading> got = Readings(id);
  ASSERT_EQ(got.size(), std::size(expected));
  for (size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(got[i].since, expected[i].since);
    EXPECT_EQ(got[i].until, expected[i].until);
    EXPECT_EQ(got[i].pages, expected[i].pages);
    EXPECT_EQ(got[i].added, expected[i].added);
    EXPECT_EQ(got[i].flags, expected[i].flags);
  }

  // Since 1120: the two readings of 3 and the 5 after the reset; one reset.
  const std::vector<FleetCounter> fleet = Fleet(1120);
  // The sum is 3 + 3 + 0 + 5 = 11, while pages is the newest count, 9: after a reset the sum can
  // exceed the counter itself. The reading that starts exactly at 1120 is included.
  ASSERT_EQ(fleet.size(), 1u);
  EXPECT_EQ(fleet[0].id, id);
  EXPECT_EQ(fleet[0].pages, 9u);
  EXPECT_EQ(fleet[0].at, 1360);
  EXPECT_EQ(fleet[0].pagesSince, 11u);
  EXPECT_EQ(fleet[0].resets, 1u);
  // One second past the newest reading both sums fall to 0, yet the peripheral keeps its row,
  // which is why [0] can be read here.
  EXPECT_EQ(Fleet(1361)[0].pagesSince, 0u);
  EXPECT_EQ(Fleet(1361)[0].resets, 0u);
}

// DB_COUNTER_MAX itself is a valid count and one more is not. An identifier that was never
// registered gives DB_ERROR_NOT_FOUND, and so does reading the inventory of a registered
// peripheral that has none yet, so that code alone does not tell the two cases apart.
TEST_F(Counters, RefusesWhatIsNotACounterOrNotThisHostsPeripheral) {
  const PeripheralId id = Add("Model R");
  EXPECT_EQ(DBRecordCounter(id, DB_COUNTER_MAX + 1, 10), DB_ERROR_ARGUMENT);
  EXPECT_EQ(DBRecordCounter(id, DB_COUNTER_MAX, 10), DB_OK) << DBLastError();
  EXPECT_EQ(DBRecordCounter(id + 1000, 1, 10), DB_ERROR_NOT_FOUND);
  Inventory inventory{};
  EXPECT_EQ(DBSetInventory(id + 1000, &inventory), DB_ERROR_NOT_FOUND);
  EXPECT_EQ(DBGetInventory(id, &inventory), DB_ERROR_NOT_FOUND);
  EXPECT_EQ(DBSetInventory(id, nullptr), DB_ERROR_ARGUMENT);
  // Of the three counts offered only the one at the maximum was stored, and it comes back
  // unchanged.
  EXPECT_EQ(Readings(id).size(), 1u);
  EXPECT_EQ(Readings(id)[0].pages, DB_COUNTER_MAX);
}

// Readings another store gave are stored as they were, a trimmed history's first reading
// keeping its added pages; once a peripheral has readings, a copy adds nothing.
TEST_F(Counters, ImportedReadingsKeepTheirMarksAndAreTakenOnce) {
  const PeripheralId id = Add("Model I");
  // Stays without readings throughout, so that the refused imports below cannot be mistaken for
  // the case where existing readings make an import add nothing.
  const PeripheralId other = Add("Model J");
  // Newest first, as DBCounterHistory gives them.
  const std::vector<CounterReading> given = {{1400, 1450, 60, 20, 0, 0},
                                             {1300, 1300, 40, 0, DB_COUNTER_RESET, 0},
                                             {1200, 1250, 150, 50, 0, 0}};
  // Starts at a value the call is not expected to give, so the 1 below must have been written by
  // it. It tells whether the import was taken, not how many readings went in: three are given
  // here.
  uint32_t stored = 9;
  ASSERT_EQ(DBImportCounters(id, given.data(), 3, &stored), DB_OK) << DBLastError();
  EXPECT_EQ(stored, 1u);
  std::vector<CounterReading> got = Readings(id);
  ASSERT_EQ(got.size(), 3u);
  for (size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(got[i].since, given[i].since);
    EXPECT_EQ(got[i].until, given[i].until);
    EXPECT_EQ(got[i].pages, given[i].pages);
    EXPECT_EQ(got[i].added, given[i].added);
    EXPECT_EQ(got[i].flags, given[i].flags);
  }
  // 20 + 0 + 50. The 50 belongs to the oldest reading, which has nothing before it to be counted
  // from; a first reading made by DBRecordCounter has 0 added instead.
  EXPECT_EQ(Fleet(0)[0].pagesSince, 70u);
  EXPECT_EQ(Fleet(0)[0].resets, 1u);
  // The next reading follows the newest imported one.
  ASSERT_EQ(DBRecordCounter(id, 65, 1500), DB_OK) << DBLastError();
  // 65 - 60, the pages of the newest imported reading.
  EXPECT_EQ(Readings(id)[0].added, 5u);

  // Again: the peripheral has readings, nothing is added.
  ASSERT_EQ(DBImportCounters(id, given.data(), 3, &stored), DB_OK) << DBLastError();
  EXPECT_EQ(stored, 0u);
  // Three imported readings and the one recorded at 1500.
  EXPECT_EQ(Readings(id).size(), 4u);

  // What no counter gives is refused whole.
  struct Case {
    CounterReading reading;
    const char *why;
  };
  // Each entry breaks a single rule and is otherwise acceptable, so a refusal can be traced to the
  // rule named in why.
  const Case refused[] = {
      {{10, 9, 5, 0, 0, 0}, "since after until"},
      {{10, 10, 5, 6, 0, 0}, "more added than counted"},
      {{10, 10, 5, 0, 0x2, 0}, "an unknown flag"},
      {{10, 10, DB_COUNTER_MAX + 1, 0, 0, 0}, "not a page counter"},
  };
  for (const Case &c : refused) {
    SCOPED_TRACE(c.why);
    // The valid reading comes first, so an import that stored as it checked would leave it behind;
    // the empty history below shows that nothing of the pair was kept. Its later time also keeps
    // the pair newest first.
    const CounterReading pair[2] = {given[0], c.reading};
    EXPECT_EQ(DBImportCounters(other, pair, 2, &stored), DB_ERROR_ARGUMENT);
    EXPECT_TRUE(Readings(other).empty());
  }
  EXPECT_EQ(DBImportCounters(other, nullptr, 1, &stored), DB_ERROR_ARGUMENT);
  // One reading more than the bound, each of them valid by itself, so only the number can be the
  // reason for the refusal.
  std::vector<CounterReading> many(DB_COUNTERS_MAX_READINGS + 1, CounterReading{5, 5, 1, 0, 0, 0});
  EXPECT_EQ(DBImportCounters(other, many.data(), static_cast<uint32_t>(many.size()), &stored),
            DB_ERROR_ARGUMENT);
  EXPECT_EQ(DBImportCounters(other + 1000, given.data(), 3, &stored), DB_ERROR_NOT_FOUND);
  EXPECT_TRUE(Readings(other).empty());
}

TEST_F(Counters, ReadingsAreBoundedByCountAndAge) {
  const PeripheralId id = Add("Model B");
  const int64_t start = 1'000'000;
  // Each count is one higher than the last, so no two merge and DB_COUNTERS_MAX_READINGS + 5
  // separate readings are offered. Counts 0 to 4 are dropped, which leaves 5 as the oldest.
  for (uint64_t i = 0; i < DB_COUNTERS_MAX_READINGS + 5; ++i) {
    ASSERT_EQ(DBRecordCounter(id, i, start + static_cast<int64_t>(i)), DB_OK) << DBLastError();
  }
  std::vector<CounterReading> got = Readings(id);
  ASSERT_EQ(got.size(), DB_COUNTERS_MAX_READINGS);
  EXPECT_EQ(got.back().pages, 5u);  // the oldest five went
  // A reading far later leaves only what lies within the age of it.
  ASSERT_EQ(DBRecordCounter(id, 5000, start + DB_COUNTERS_MAX_AGE_SECONDS + 1004), DB_OK);
  got = Readings(id);
  // The age limit reaches back to start + 1004. Of the earlier readings only the last, at start +
  // DB_COUNTERS_MAX_READINGS + 4, may survive beside the new one, so the literal 1004 has to move
  // with that bound.
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[1].pages, DB_COUNTERS_MAX_READINGS + 4);
}

// Rows written behind the library's back (a host's role may insert any number on a server)
// are never read whole: a read gives the newest DB_COUNTERS_MAX_READINGS.
TEST_F(Counters, ReadsAreBoundedWhoeverWroteTheRows) {
  const PeripheralId id = Add("Model Flooded");
  ASSERT_NE(id, 0u) << DBLastError();
  // 200 rows past the bound, enough to show that the surplus is left out.
  constexpr int kRows = DB_COUNTERS_MAX_READINGS + 200;
  const std::string peripheral = std::to_string(id);
  const std::string columns =
      "INSERT INTO counter_readings (peripheral, first_at, last_at, flags, pages, added)";
  // Both forms insert rows 1 to kRows with the row number as time and count. PostgreSQL numbers
  // them with generate_series; the SQLite form uses a recursive WITH, which stands before the
  // INSERT, hence the different place of columns.
  Exec(OnServer() ? columns + " SELECT " + peripheral + ", n, n, 0, n, 1 FROM generate_series(1, " +
                        std::to_string(kRows) + ") AS n"
                  : "WITH RECURSIVE n(v) AS (SELECT 1 UNION ALL SELECT v + 1 FROM n WHERE v < " +
                        std::to_string(kRows) + ") " + columns + " SELECT " + peripheral +
                        ", v, v, 0, v, 1 FROM n");
  const std::vector<CounterReading> got = Readings(id);
  // Readings sizes its vector from the count-only call, so this shows that the reported total is
  // bounded too, not just the rows copied out.
  ASSERT_EQ(got.size(), DB_COUNTERS_MAX_READINGS);
  EXPECT_EQ(got.front().pages, static_cast<uint64_t>(kRows));
}

// Stores a full inventory, then a nearly empty one over it, and finally removes the peripheral to
// see that its inventory and readings go as well.
TEST_F(Counters, InventoryIsReplacedWholeAndGoesWithItsPeripheral) {
  const PeripheralId id = Add("Model I");
  Inventory inventory{};
  inventory.at = 500;
  inventory.ignored = DB_QUERY_PAGECOUNT | 0x80u;  // unknown bits are not kept
  std::snprintf(inventory.model, sizeof inventory.model, "ZQ Marlin");
  std::snprintf(inventory.serial, sizeof inventory.serial, "SN-1");
  std::snprintf(inventory.deviceId, sizeof inventory.deviceId, "MFG:ZQ;MDL:ZQ Marlin;SN:SN-1;");
  std::snprintf(inventory.config, sizeof inventory.config, "DUPLEX\nMEMORY=8388608\n");
  ASSERT_EQ(DBSetInventory(id, &inventory), DB_OK) << DBLastError();
  Inventory got{};
  ASSERT_EQ(DBGetInventory(id, &got), DB_OK) << DBLastError();
  EXPECT_EQ(got.at, 500);
  EXPECT_EQ(got.ignored, DB_QUERY_PAGECOUNT);
  EXPECT_STREQ(got.model, "ZQ Marlin");
  EXPECT_STREQ(got.serial, "SN-1");
  EXPECT_STREQ(got.deviceId, inventory.deviceId);
  EXPECT_STREQ(got.config, inventory.config);

  // Everything but the time is zero. Because got still holds the first inventory, the empty model
  // and cleared ignored bits below must come from the second read: no field is carried over from
  // the earlier inventory.
  Inventory second{};
  second.at = 600;
  ASSERT_EQ(DBSetInventory(id, &second), DB_OK) << DBLastError();
  ASSERT_EQ(DBGetInventory(id, &got), DB_OK) << DBLastError();
  EXPECT_EQ(got.at, 600);
  EXPECT_EQ(got.ignored, 0u);
  EXPECT_STREQ(got.model, "");

  // Gives the peripheral a reading, so that the removal has both an inventory and a history to
  // take away.
  ASSERT_EQ(DBRecordCounter(id, 7, 600), DB_OK);
  ASSERT_EQ(DBRemoveEntry(id), DB_OK) << DBLastError();
  EXPECT_EQ(DBGetInventory(id, &got), DB_ERROR_NOT_FOUND);
  // Readings also expects DB_OK, so the history of a removed peripheral is an empty success,
  // whereas its inventory is DB_ERROR_NOT_FOUND.
  EXPECT_TRUE(Readings(id).empty());
}

// A version-2 database as the previous release wrote it, with a peripheral and its history:
// opening it brings it to the current version in place, both kept, and counters then work.
TEST_F(Counters, AVersionTwoDatabaseIsUpgradedWithItsRowsKept) {
  // SetUp has already opened a database; it is closed before its tables are replaced through a
  // separate connection.
  DBClose();
  if (OnServer()) {
    // The server's peripherals carry a host column, which the file's do not; the row is given this
    // host's identifier so that it counts as one of its own. The status row takes its peripheral
    // id by SELECT, so the id need not be known here.
    ServerExec(EarlierServerTables(2));
    ServerExec("INSERT INTO peripherals (host, name, port, type, first_seen, last_seen) VALUES ('" +
               std::string(DBHostId()) + "', 'Model Two', 'LPT1', 'Tandril', 5, 6);" +
               "INSERT INTO status_events (peripheral, first_at, last_at, present, code, online,"
               " lines, display, held_by) SELECT id, 50, 50, 1, 10001, 0, 0, '', 'tandril status'"
               " FROM peripherals");
  } else {
    std::filesystem::remove(db_);
    RawExec(db_, EarlierFileTables(2) +
                     "INSERT INTO peripherals (name, port, type, first_seen, last_seen)"
                     " VALUES ('Model Two', 'LPT1', 'Tandril', 5, 6);"
                     "INSERT INTO status_events (peripheral, first_at, last_at, present, code,"
                     " online, lines, display, held_by) SELECT id, 50, 50, 1, 10001, 0, 0, '',"
                     " 'tandril status' FROM peripherals;" +
                     EarlierFileMark(2));
  }
  // The upgrade happens inside this DBOpen; the checks after it go through the library's own
  // calls.
  Reopen();
  PeripheralRecord kept{};
  uint32_t total = 0;
  ASSERT_EQ(DBListRecords(&kept, 1, &total), DB_OK) << DBLastError();
  ASSERT_EQ(total, 1u);
  EXPECT_STREQ(kept.name, "Model Two");
  StatusRecord history[2];
  ASSERT_EQ(DBStatusHistory(kept.id, history, 2, &total), DB_OK) << DBLastError();
  ASSERT_EQ(total, 1u);
  EXPECT_EQ(history[0].code, 10001u);
  // Two different counts, so two readings are expected rather than one extended.
  ASSERT_EQ(DBRecordCounter(kept.id, 12, 60), DB_OK) << DBLastError();
  ASSERT_EQ(DBRecordCounter(kept.id, 15, 70), DB_OK) << DBLastError();
  EXPECT_EQ(Readings(kept.id).size(), 2u);
  Inventory inventory{};
  ASSERT_EQ(DBSetInventory(kept.id, &inventory), DB_OK) << DBLastError();
  DBClose();
  // Read through a separate connection after closing. The server keeps its version in a table, the
  // file in SQLite's user_version. The 4 is the current schema version and has to be raised with
  // it.
  EXPECT_EQ(Number(OnServer() ? "SELECT version FROM tandril_schema" : "PRAGMA user_version"), 4);
}

}  // namespace
}  // namespace tandril::peridb_test
