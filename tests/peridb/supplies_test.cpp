// Supplies and host names: a printer's supplies replaced whole at each read, kept in order
// with the special levels as sent, what cannot be stored refused with nothing changed, gone
// with the peripheral; the names hosts record for themselves; the upgrade of a version-3
// database. Every call names its own time: no test waits on a clock.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "peridb/db_fixture.h"
#include "peridb/earlier_schemas.h"

namespace tandril::peridb_test {
namespace {

using Supplies = DbTest;

SupplyLevel Level(uint32_t index, int32_t level, int32_t maxCapacity, uint32_t kind,
                  const char *description) {
  SupplyLevel out{};
  out.index = index;
  out.level = level;
  out.maxCapacity = maxCapacity;
  out.kind = kind;
  std::snprintf(out.description, sizeof out.description, "%s", description);
  return out;
}

struct Read {
  int code = -1;
  std::vector<SupplyLevel> levels;
  int64_t at = 0;
};

Read Get(PeripheralId id) {
  Read read;
  SupplyLevel room[DB_SUPPLIES_MAX + 1];
  uint32_t count = 99;
  read.code = DBGetSupplies(id, room, DB_SUPPLIES_MAX + 1, &count, &read.at);
  if (read.code == DB_OK) {
    read.levels.assign(room, room + count);
  }
  return read;
}

std::vector<FleetSupply> Fleet() {
  uint32_t total = 0;
  EXPECT_EQ(DBListFleetSupplies(nullptr, 0, &total), DB_OK) << DBLastError();
  std::vector<FleetSupply> rows(total);
  EXPECT_EQ(DBListFleetSupplies(rows.data(), total, &total), DB_OK) << DBLastError();
  EXPECT_EQ(rows.size(), total);
  return rows;
}

void ExpectSame(const SupplyLevel &got, const SupplyLevel &want) {
  EXPECT_EQ(got.index, want.index);
  EXPECT_EQ(got.level, want.level);
  EXPECT_EQ(got.maxCapacity, want.maxCapacity);
  EXPECT_EQ(got.kind, want.kind);
  EXPECT_STREQ(got.description, want.description);
}

TEST_F(Supplies, AReadReplacesTheWholeSetInItsOrderWithTheSpecialLevelsAsSent) {
  const PeripheralId id = Add("ZQ Heron");
  const PeripheralId other = Add("ZQ Egret", "LPT2");
  ASSERT_NE(id, 0u) << DBLastError();
  EXPECT_EQ(Get(id).code, DB_ERROR_NOT_FOUND);

  const SupplyLevel first[] = {
      Level(3, 1200, 4000, 3, "Black Toner Cartridge"),
      Level(1, DB_SUPPLY_LEVEL_SOME, DB_SUPPLY_LEVEL_UNKNOWN, 9, "Drum \xc3\xa9 unit"),
      Level(7, DB_SUPPLY_LEVEL_OTHER, DB_SUPPLY_LEVEL_OTHER, 0, ""),
      Level(9, DB_SUPPLY_LEVEL_UNKNOWN, 100, 4, "Waste toner"),
  };
  ASSERT_EQ(DBSetSupplies(id, first, 4, 1000), DB_OK) << DBLastError();
  ASSERT_EQ(DBSetSupplies(other, first, 1, 1001), DB_OK) << DBLastError();
  Read read = Get(id);
  ASSERT_EQ(read.code, DB_OK) << DBLastError();
  EXPECT_EQ(read.at, 1000);
  ASSERT_EQ(read.levels.size(), 4u);
  for (size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    ExpectSame(read.levels[i], first[i]);
  }

  // The next read replaces them all: fewer, other values, a later time.
  const SupplyLevel second[] = {Level(1, 0, 50, 5, "Cyan Ink")};
  ASSERT_EQ(DBSetSupplies(id, second, 1, 2000), DB_OK) << DBLastError();
  read = Get(id);
  ASSERT_EQ(read.levels.size(), 1u);
  ExpectSame(read.levels[0], second[0]);
  EXPECT_EQ(read.at, 2000);

  // The fleet: by peripheral, then in the order set.
  std::vector<FleetSupply> fleet = Fleet();
  ASSERT_EQ(fleet.size(), 2u);
  EXPECT_EQ(fleet[0].id, id);
  EXPECT_EQ(fleet[0].at, 2000);
  ExpectSame(fleet[0].supply, second[0]);
  EXPECT_EQ(fleet[1].id, other);
  EXPECT_EQ(fleet[1].at, 1001);
  ExpectSame(fleet[1].supply, first[0]);

  // A printer that reported none: read, with nothing in it; a room too small still counts.
  ASSERT_EQ(DBSetSupplies(id, nullptr, 0, 3000), DB_OK) << DBLastError();
  read = Get(id);
  EXPECT_EQ(read.code, DB_OK);
  EXPECT_TRUE(read.levels.empty());
  EXPECT_EQ(read.at, 3000);
  uint32_t count = 0;
  ASSERT_EQ(DBGetSupplies(other, nullptr, 0, &count, nullptr), DB_OK) << DBLastError();
  EXPECT_EQ(count, 1u);

  // At 0 is now; the supplies go with their peripheral.
  ASSERT_EQ(DBSetSupplies(other, first, 4, 0), DB_OK) << DBLastError();
  EXPECT_GT(Get(other).at, 1'700'000'000);
  ASSERT_EQ(DBRemoveEntry(other), DB_OK) << DBLastError();
  EXPECT_EQ(Get(other).code, DB_ERROR_NOT_FOUND);
  EXPECT_TRUE(Fleet().empty());
}

TEST_F(Supplies, WhatCannotBeStoredIsRefusedAndNothingChanges) {
  const PeripheralId id = Add("ZQ Bittern");
  const SupplyLevel kept[] = {Level(1, 10, 20, 3, "Toner")};
  ASSERT_EQ(DBSetSupplies(id, kept, 1, 500), DB_OK) << DBLastError();

  SupplyLevel unterminated = Level(2, 1, 2, 3, "");
  std::memset(unterminated.description, 'x', sizeof unterminated.description);
  struct Case {
    const char *what;
    SupplyLevel level;
  } cases[] = {
      {"level below -3", Level(2, -4, 10, 3, "Toner")},
      {"capacity 0", Level(2, 5, 0, 3, "Toner")},
      {"capacity -3", Level(2, 5, DB_SUPPLY_LEVEL_SOME, 3, "Toner")},
      {"a control character", Level(2, 5, 10, 3, "Toner\x1b[2J")},
      {"a C1 control character", Level(2, 5, 10, 3, "Toner \xc2\x9b")},
      {"not UTF-8", Level(2, 5, 10, 3, "Toner \xff")},
      {"unterminated", unterminated},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const SupplyLevel levels[] = {Level(1, 1, 20, 3, "Toner"), c.level};
    EXPECT_EQ(DBSetSupplies(id, levels, 2, 600), DB_ERROR_ARGUMENT);
    EXPECT_NE(std::string(DBLastError()), "");
  }
  const SupplyLevel twice[] = {Level(4, 1, 2, 3, "A"), Level(4, 1, 2, 3, "B")};
  EXPECT_EQ(DBSetSupplies(id, twice, 2, 600), DB_ERROR_ARGUMENT);
  EXPECT_NE(std::string(DBLastError()).find("index 4"), std::string::npos) << DBLastError();
  std::vector<SupplyLevel> many;
  for (uint32_t i = 0; i <= DB_SUPPLIES_MAX; ++i) {
    many.push_back(Level(i, 1, 2, 3, "S"));
  }
  EXPECT_EQ(DBSetSupplies(id, many.data(), DB_SUPPLIES_MAX + 1, 600), DB_ERROR_ARGUMENT);
  EXPECT_EQ(DBSetSupplies(id, nullptr, 1, 600), DB_ERROR_ARGUMENT);
  EXPECT_EQ(DBSetSupplies(id + 1000, kept, 1, 600), DB_ERROR_NOT_FOUND);
  uint32_t count = 0;
  EXPECT_EQ(DBGetSupplies(id, nullptr, 1, &count, nullptr), DB_ERROR_ARGUMENT);
  EXPECT_EQ(DBGetSupplies(id, nullptr, 0, nullptr, nullptr), DB_ERROR_ARGUMENT);

  const Read read = Get(id);
  ASSERT_EQ(read.levels.size(), 1u);
  ExpectSame(read.levels[0], kept[0]);
  EXPECT_EQ(read.at, 500);

  // The most there may be is taken, and the edges of each range.
  many.pop_back();
  many.front() = Level(0, 0, DB_SUPPLY_LEVEL_OTHER, 0xFFFFFFFFu, "");
  many.back() = Level(0xFFFFFFFFu, 0x7FFFFFFF, 0x7FFFFFFF, 1, std::string(63, 'd').c_str());
  ASSERT_EQ(DBSetSupplies(id, many.data(), DB_SUPPLIES_MAX, 700), DB_OK) << DBLastError();
  const Read full = Get(id);
  ASSERT_EQ(full.levels.size(), static_cast<size_t>(DB_SUPPLIES_MAX));
  ExpectSame(full.levels.front(), many.front());
  ExpectSame(full.levels.back(), many.back());
}

// Rows written behind the library's back (a host's role writes its own printer's rows on a
// server): no more than the bound per printer, and what is read out is printable.
TEST_F(Supplies, RowsWrittenBehindTheLibrarysBackStayBounded) {
  const PeripheralId id = Add("ZQ Crane");
  const SupplyLevel one[] = {Level(1, 10, 20, 3, "Toner")};
  ASSERT_EQ(DBSetSupplies(id, one, 1, 500), DB_OK) << DBLastError();
  DBClose();
  const std::string peripheral = std::to_string(id);
  const std::string bell = OnServer() ? "'\\x0752'::bytea" : "char(7, 82)";
  Exec("UPDATE supplies SET description = " + bell + " WHERE peripheral = " + peripheral);
  // The 33rd position, a level below -3 and a capacity of 0 are all refused by the table.
  for (const char *values : {"32, 2, 1, 1, 3", "1, 2, -4, 1, 3", "1, 2, 1, 0, 3"}) {
    SCOPED_TRACE(values);
    const std::string insert =
        "INSERT INTO supplies (peripheral, position, supply, level, max_capacity, kind,"
        " description) VALUES (" +
        peripheral + ", " + values + ", " + (OnServer() ? "''::bytea" : "''") + ")";
    EXPECT_NE(OnServer() ? ServerExecError(insert) : RawExecError(db_, insert), "");
  }
  Reopen();
  const Read read = Get(id);
  ASSERT_EQ(read.levels.size(), 1u);
  EXPECT_STREQ(read.levels[0].description, "?R");
}

TEST_F(Supplies, EachHostRecordsItsOwnNameAtItsFirstRegistration) {
  {
    ScopedEnv name("TANDRIL_HOST_NAME", "print-room <3>");
    Reopen();
    EXPECT_STREQ(DBHostName(), "print-room <3>");
    ASSERT_NE(Add("ZQ Plover"), 0u) << DBLastError();
  }
  HostName names[4];
  uint32_t total = 0;
  ASSERT_EQ(DBListHostNames(names, 4, &total), DB_OK) << DBLastError();
  ASSERT_EQ(total, 1u);
  EXPECT_STREQ(names[0].host, DBHostId());
  EXPECT_STREQ(names[0].name, "print-room <3>");
  EXPECT_GT(names[0].at, 1'700'000'000);

  // A name that may not be shown is not recorded: the one before stays.
  const std::string bad[] = {"evil\x1b]0;x\x07", "\xff\xfe", std::string(64, 'n')};
  for (const std::string &badName : bad) {
    ScopedEnv name("TANDRIL_HOST_NAME", badName);
    Reopen();
    EXPECT_STREQ(DBHostName(), "");
    ASSERT_NE(Add("ZQ Plover"), 0u) << DBLastError();
    ASSERT_EQ(DBListHostNames(names, 4, &total), DB_OK) << DBLastError();
    ASSERT_EQ(total, 1u);
    EXPECT_STREQ(names[0].name, "print-room <3>");
  }
  // A new name replaces the old one.
  {
    ScopedEnv name("TANDRIL_HOST_NAME", "annex");
    Reopen();
    ASSERT_NE(Add("ZQ Plover"), 0u) << DBLastError();
  }
  ASSERT_EQ(DBListHostNames(names, 4, &total), DB_OK) << DBLastError();
  ASSERT_EQ(total, 1u);
  EXPECT_STREQ(names[0].name, "annex");

  // One written behind the library's back that is no printable name is left out.
  DBClose();
  Exec(std::string("UPDATE host_names SET name = ") +
       (OnServer() ? "E'a\\x01b'" : "'a' || char(1) || 'b'"));
  Reopen();
  ASSERT_EQ(DBListHostNames(names, 4, &total), DB_OK) << DBLastError();
  EXPECT_EQ(total, 0u);
}

// A version-3 database as the previous release wrote it, with a peripheral, its history, a
// counter reading and an inventory: opening it brings it to the current version in place,
// all kept, and supplies and host names then work.
TEST_F(Supplies, AVersionThreeDatabaseIsUpgradedWithItsRowsKept) {
  DBClose();
  if (OnServer()) {
    ServerExec(EarlierServerTables(3) +
               "INSERT INTO peripherals (host, name, port, type, first_seen, last_seen) VALUES ('" +
               std::string(DBHostId()) + "', 'Model Three', 'LPT1', 'Tandril', 5, 6);");
  } else {
    std::filesystem::remove(db_);
    RawExec(db_, EarlierFileTables(3) +
                     "INSERT INTO peripherals (name, port, type, first_seen, last_seen)"
                     " VALUES ('Model Three', 'LPT1', 'Tandril', 5, 6);" +
                     EarlierFileMark(3));
  }
  Exec(
      "INSERT INTO status_events (peripheral, first_at, last_at, present, code, online,"
      " lines, display, held_by) SELECT id, 50, 50, 1, 10001, 0, 0, '', 'tandril status'"
      " FROM peripherals;"
      "INSERT INTO counter_readings (peripheral, first_at, last_at, flags, pages, added)"
      " SELECT id, 60, 60, 0, 1234, 0 FROM peripherals;"
      "INSERT INTO inventory (peripheral, read_at, ignored, model, device_id, serial, config)"
      " SELECT id, 70, 0, 'ZQ Three', '', 'SN-3', '' FROM peripherals");
  {
    ScopedEnv name("TANDRIL_HOST_NAME", "upgraded-host");
    Reopen();
    PeripheralRecord kept{};
    uint32_t total = 0;
    ASSERT_EQ(DBListRecords(&kept, 1, &total), DB_OK) << DBLastError();
    ASSERT_EQ(total, 1u);
    EXPECT_STREQ(kept.name, "Model Three");
    StatusRecord history[2];
    ASSERT_EQ(DBStatusHistory(kept.id, history, 2, &total), DB_OK) << DBLastError();
    ASSERT_EQ(total, 1u);
    EXPECT_EQ(history[0].code, 10001u);
    CounterReading reading{};
    ASSERT_EQ(DBCounterHistory(kept.id, &reading, 1, &total), DB_OK) << DBLastError();
    EXPECT_EQ(reading.pages, 1234u);
    Inventory inventory{};
    ASSERT_EQ(DBGetInventory(kept.id, &inventory), DB_OK) << DBLastError();
    EXPECT_STREQ(inventory.serial, "SN-3");

    const SupplyLevel levels[] = {Level(1, 30, 60, 3, "Toner")};
    ASSERT_EQ(DBSetSupplies(kept.id, levels, 1, 80), DB_OK) << DBLastError();
    EXPECT_EQ(Get(kept.id).levels.size(), 1u);
    EXPECT_EQ(Add("Model Three"), kept.id);
    HostName names[2];
    ASSERT_EQ(DBListHostNames(names, 2, &total), DB_OK) << DBLastError();
    ASSERT_EQ(total, 1u);
    EXPECT_STREQ(names[0].name, "upgraded-host");
  }
  DBClose();
  EXPECT_EQ(Number(OnServer() ? "SELECT version FROM tandril_schema" : "PRAGMA user_version"), 4);
}

}  // namespace
}  // namespace tandril::peridb_test
