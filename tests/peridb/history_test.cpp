// Status history: answers recorded as stretches of one state, both retention bounds, the
// fleet's newest records, and the upgrade of a version-1 database. The times are the
// callers' (every call below names its own), so no test waits on the clock.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <sqlite3.h>

#include "peridb/db_fixture.h"
#include "peridb/earlier_schemas.h"

namespace tandril::peridb_test {
namespace {

using History = DbTest;

// Feeds invented printer answers to DBRecordStatus and checks what DBStatusHistory and
// DBListFleetStatus return. Answer builds an input with its time in until and leaves since at
// zero; the stored record's since comes from the library, which either stretches the newest record
// or starts another. Read fetches a peripheral's records, newest first. A peripheral has to be
// added before its answers are accepted, and the upgrade test swaps the storage for hand-written
// tables before reopening it.
StatusRecord Answer(int64_t at, uint32_t code, const std::string &display, bool online,
                    const std::string &heldBy = "tandril status") {
  StatusRecord status{};
  status.until = at;
  status.present = DB_STATUS_CODE | DB_STATUS_DISPLAY | DB_STATUS_ONLINE;
  status.code = code;
  status.online = online ? 1 : 0;
  std::snprintf(status.display, sizeof status.display, "%s", display.c_str());
  std::snprintf(status.heldBy, sizeof status.heldBy, "%s", heldBy.c_str());
  return status;
}

// Calls twice: a null buffer with capacity 0 only asks for the count, then a vector of that size
// is filled. The counts must agree, which holds as long as nothing records in between. Without
// records the second call also has capacity 0 and returns an empty vector. The checks are EXPECT
// because ASSERT cannot be used in a function that returns a value.
std::vector<StatusRecord> Read(PeripheralId id) {
  uint32_t total = 0;
  EXPECT_EQ(DBStatusHistory(id, nullptr, 0, &total), DB_OK) << DBLastError();
  std::vector<StatusRecord> records(total);
  uint32_t again = 0;
  EXPECT_EQ(DBStatusHistory(id, records.data(), total, &again), DB_OK) << DBLastError();
  EXPECT_EQ(again, total);
  return records;
}

TEST_F(History, AnswersThatSayTheSameExtendOneRecordAndAChangeStartsAnother) {
  const PeripheralId id = Add("Model H");
  ASSERT_NE(id, 0u) << DBLastError();
  struct Step {
    StatusRecord answer;
  };
  // Seven answers become four records. Those at 1000 and 1060 merge, as do 1120 and 1180. The
  // READY at 1240 does not rejoin the first record, because PAPER OUT lies between them. The
  // answer at 1250 arrives after the one at 1300 and must not pull that record's until back.
  const Step steps[] = {
      {Answer(1000, 10001, "00 READY", true)},
      {Answer(1060, 10001, "00 READY", true)},
      {Answer(1120, 41038, "PAPER OUT", false)},
      {Answer(1180, 41038, "PAPER OUT", false)},
      {Answer(1240, 10001, "00 READY", true)},
      {Answer(1300, 10001, "00 READY", true, "cups job 7")},  // another holder: a new record
      {Answer(1250, 10001, "00 READY", true, "cups job 7")},  // late and the same: no change
  };
  for (const Step &step : steps) {
    ASSERT_EQ(DBRecordStatus(id, &step.answer), DB_OK) << DBLastError();
  }
  struct Expected {
    int64_t since;
    int64_t until;
    uint32_t code;
    const char *display;
    uint32_t online;
    const char *heldBy;
  };
  // Newest first. A record ends at the last answer that confirmed it, not at the change: the first
  // READY stops at 1060 although PAPER OUT is only seen at 1120.
  const Expected expected[] = {
      {1300, 1300, 10001, "00 READY", 1, "cups job 7"},
      {1240, 1240, 10001, "00 READY", 1, "tandril status"},
      {1120, 1180, 41038, "PAPER OUT", 0, "tandril status"},
      {1000, 1060, 10001, "00 READY", 1, "tandril status"},
  };
  const std::vector<StatusRecord> records = Read(id);
  // Has to stop the test on a mismatch, since the loop indexes expected by the number of records
  // read.
  ASSERT_EQ(records.size(), std::size(expected));
  for (size_t i = 0; i < records.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(records[i].since, expected[i].since);
    EXPECT_EQ(records[i].until, expected[i].until);
    EXPECT_EQ(records[i].code, expected[i].code);
    EXPECT_STREQ(records[i].display, expected[i].display);
    EXPECT_EQ(records[i].online, expected[i].online);
    EXPECT_STREQ(records[i].heldBy, expected[i].heldBy);
    EXPECT_EQ(records[i].present, DB_STATUS_CODE | DB_STATUS_DISPLAY | DB_STATUS_ONLINE);
  }
}

TEST_F(History, FieldsLeftOutAreStoredAsAbsentAndHostileBytesComeBackUnchanged) {
  const PeripheralId id = Add("Model F");
  ASSERT_NE(id, 0u) << DBLastError();
  StatusRecord lines{};
  lines.until = 500;
  // Only the fields whose bits are set in present count, so the code and display filled in below
  // must be dropped.
  lines.present = DB_STATUS_LINES;
  lines.lines = DB_LINE_PAPER_OUT | DB_LINE_OFFLINE;
  lines.code = 77;  // not present: not kept
  std::snprintf(lines.display, sizeof lines.display, "ignored");
  ASSERT_EQ(DBRecordStatus(id, &lines), DB_OK) << DBLastError();
  // Markup, both kinds of quote, a control byte and two bytes that are not valid UTF-8: the text
  // has to be stored as plain bytes, neither escaped nor converted.
  const std::string hostile = "<img src=x onerror=alert(1)>\"'\x01\xff\xfe";
  StatusRecord odd = Answer(600, 10001, hostile, true);
  ASSERT_EQ(DBRecordStatus(id, &odd), DB_OK) << DBLastError();

  const std::vector<StatusRecord> records = Read(id);
  ASSERT_EQ(records.size(), 2u);
  // Index 0 is the later answer, from 600; index 1 is the one from 500 that has only lines.
  EXPECT_EQ(std::string(records[0].display), hostile);
  EXPECT_EQ(records[1].present, DB_STATUS_LINES);
  EXPECT_EQ(records[1].lines, DB_LINE_PAPER_OUT | DB_LINE_OFFLINE);
  // The 77 passed in comes back as 0 because its bit was not set.
  EXPECT_EQ(records[1].code, 0u);
  EXPECT_STREQ(records[1].display, "");
}

TEST_F(History, BothBoundsHoldAndOnlyTheOldestGo) {
  const PeripheralId id = Add("Model R");
  const PeripheralId other = Add("Model Other");
  ASSERT_NE(id, 0u) << DBLastError();
  ASSERT_NE(other, 0u) << DBLastError();
  // Time 1 is older than any answer recorded below, so this record would be the first to go if
  // either bound were applied across peripherals.
  const StatusRecord kept = Answer(1, 10001, "OTHER", true);
  ASSERT_EQ(DBRecordStatus(other, &kept), DB_OK) << DBLastError();

  // The count: every answer differs from the one before.
  const int extra = 7;
  for (int i = 0; i < DB_HISTORY_MAX_RECORDS + extra; ++i) {
    // The code is the loop counter, which keeps neighbouring answers from merging and later tells
    // which records survived.
    const StatusRecord answer = Answer(10 + i, static_cast<uint32_t>(i), "S", true);
    ASSERT_EQ(DBRecordStatus(id, &answer), DB_OK) << DBLastError();
  }
  std::vector<StatusRecord> records = Read(id);
  ASSERT_EQ(records.size(), static_cast<size_t>(DB_HISTORY_MAX_RECORDS));
  EXPECT_EQ(records.front().code, static_cast<uint32_t>(DB_HISTORY_MAX_RECORDS + extra - 1));
  // Codes 0 to 6 were dropped, so the oldest one left is 7.
  EXPECT_EQ(records.back().code, static_cast<uint32_t>(extra));

  // The age, counted from the newest answer: the records that ended at or after the newest
  // less the age stay (511 to 516 here), older ones go.
  const int64_t newest = 10 + DB_HISTORY_MAX_RECORDS + extra - 1;
  // The time is chosen so that subtracting the maximum age gives exactly newest - 5, which puts
  // one record right on the limit.
  const StatusRecord late = Answer(newest - 5 + DB_HISTORY_MAX_AGE_SECONDS, 1, "LATE", false);
  ASSERT_EQ(DBRecordStatus(id, &late), DB_OK) << DBLastError();
  records = Read(id);
  // Six earlier records, ending at newest - 5 through newest, and LATE itself.
  ASSERT_EQ(records.size(), 7u);
  EXPECT_STREQ(records.front().display, "LATE");
  EXPECT_EQ(records.back().until, newest - 5);
  // Another peripheral's history is its own.
  ASSERT_EQ(Read(other).size(), 1u);
}

TEST_F(History, UnknownPeripheralsAndMissingArgumentsAreRefusedAndRecordNothing) {
  const StatusRecord answer = Answer(100, 10001, "00 READY", true);
  EXPECT_EQ(DBRecordStatus(4242, &answer), DB_ERROR_NOT_FOUND);
  EXPECT_NE(std::string(DBLastError()).find("4242"), std::string::npos) << DBLastError();
  const PeripheralId id = Add("Model N");
  ASSERT_NE(id, 0u) << DBLastError();
  EXPECT_EQ(DBRecordStatus(id, nullptr), DB_ERROR_ARGUMENT);
  // Starts at a value that is not zero, so the check below proves that a refused call also clears
  // the total.
  uint32_t total = 9;
  // A null buffer is accepted only with capacity 0, as a request for the count; with room for 3 it
  // is an error.
  EXPECT_EQ(DBStatusHistory(id, nullptr, 3, &total), DB_ERROR_ARGUMENT);
  EXPECT_EQ(total, 0u);
  EXPECT_EQ(DBListFleetStatus(nullptr, 1, &total), DB_ERROR_ARGUMENT);
  EXPECT_TRUE(Read(id).empty());
  // Reading is more lenient than recording: an unknown identifier gives DB_OK and no records,
  // which Read itself checks.
  EXPECT_TRUE(Read(4242).empty());
  DBClose();
  // Counts the whole table, so a row stored under some other identifier would show as well.
  EXPECT_EQ(Number("SELECT count(*) FROM status_events"), 0);
}

TEST_F(History, ARemovedPeripheralTakesItsHistoryWithIt) {
  const PeripheralId gone = Add("Model Gone");
  const PeripheralId stays = Add("Model Stays");
  ASSERT_NE(gone, 0u) << DBLastError();
  for (PeripheralId id : {gone, stays}) {
    // Both get the same answer, so only the identifier can decide which history is removed.
    const StatusRecord answer = Answer(100, 10001, "00 READY", true);
    ASSERT_EQ(DBRecordStatus(id, &answer), DB_OK) << DBLastError();
  }
  ASSERT_EQ(DBRemoveEntry(gone), DB_OK) << DBLastError();
  EXPECT_TRUE(Read(gone).empty());
  EXPECT_EQ(Read(stays).size(), 1u);
}

TEST_F(History, TheFleetListGivesEachPeripheralItsNewestRecord) {
  const PeripheralId quiet = Add("Model Quiet", "LPT1");
  const PeripheralId talking = Add("Model Talking", "LPT2");
  ASSERT_NE(quiet, 0u) << DBLastError();
  ASSERT_NE(talking, 0u) << DBLastError();
  for (const StatusRecord &answer :
       {Answer(100, 10001, "00 READY", true), Answer(200, 40000, "SLEEP", true)}) {
    ASSERT_EQ(DBRecordStatus(talking, &answer), DB_OK) << DBLastError();
  }
  uint32_t total = 0;
  ASSERT_EQ(DBListFleetStatus(nullptr, 0, &total), DB_OK) << DBLastError();
  ASSERT_EQ(total, 2u);
  std::vector<FleetStatus> rows(total);
  ASSERT_EQ(DBListFleetStatus(rows.data(), total, &total), DB_OK) << DBLastError();
  EXPECT_EQ(rows[0].fleet.peripheral.id, quiet);
  // A peripheral that never answered still has its row, with hasStatus 0 and an empty status, so
  // the list covers the whole fleet.
  EXPECT_EQ(rows[0].hasStatus, 0u);
  EXPECT_EQ(rows[0].status.until, 0);
  EXPECT_STREQ(rows[0].fleet.host, DBHostId());
  EXPECT_EQ(rows[1].fleet.peripheral.id, talking);
  EXPECT_STREQ(rows[1].fleet.peripheral.port, "LPT2");
  EXPECT_EQ(rows[1].hasStatus, 1u);
  EXPECT_EQ(rows[1].status.code, 40000u);
  EXPECT_STREQ(rows[1].status.display, "SLEEP");
}

// A version-1 database as the first release wrote it, with one peripheral: opening it brings
// it to the current version in place, the peripheral kept, and history then works.
TEST_F(History, AVersionOneDatabaseIsUpgradedWithItsRowsKept) {
  DBClose();
  if (OnServer()) {
    ServerExec(EarlierServerTables(1));
    ServerExec("INSERT INTO peripherals (host, name, port, type, first_seen, last_seen) VALUES ('" +
               std::string(DBHostId()) + "', 'Model Old', 'LPT1', 'Tandril', 5, 6)");
  } else {
    std::filesystem::remove(db_);
    RawExec(db_, EarlierFileTables(1) +
                     "INSERT INTO peripherals (name, port, type, first_seen, last_seen)"
                     " VALUES ('Model Old', 'LPT1', 'Tandril', 5, 6);" +
                     EarlierFileMark(1));
  }
  Reopen();
  PeripheralRecord old{};
  uint32_t total = 0;
  ASSERT_EQ(DBListRecords(&old, 1, &total), DB_OK) << DBLastError();
  ASSERT_EQ(total, 1u);
  EXPECT_STREQ(old.name, "Model Old");
  EXPECT_EQ(old.firstSeen, 5);
  EXPECT_EQ(Add("Model Old"), old.id);
  const StatusRecord answer = Answer(100, 10001, "00 READY", true);
  ASSERT_EQ(DBRecordStatus(old.id, &answer), DB_OK) << DBLastError();
  EXPECT_EQ(Read(old.id).size(), 1u);
  DBClose();
  EXPECT_EQ(Number(OnServer() ? "SELECT version FROM tandril_schema" : "PRAGMA user_version"), 4);
}

// The newest record is the last one added, whatever the times the answers carry: a clock
// set back keeps later answers newest, and a record stamped far ahead neither stays newest
// nor pushes the later ones out.
TEST_F(History, TheNewestRecordIsTheLastAddedWhereverTheClockWent) {
  constexpr int64_t kYear = 365 * 86400;
  struct Case {
    const char *what;
    std::vector<StatusRecord> answers;
    size_t records;      // the history's length afterwards
    const char *oldest;  // its oldest record's display
  };
  const Case cases[] = {
      {"the clock set back an hour",
       {Answer(5000, 41000, "PAPER JAM", false), Answer(1400, 10001, "00 READY", true),
        Answer(1460, 10001, "00 READY", true)},
       2,
       "PAPER JAM"},
      {"one record a year ahead",
       {Answer(1000, 10001, "00 READY", true), Answer(1000 + kYear, 41000, "PAPER JAM", false),
        Answer(1100, 40000, "SLEEP", true), Answer(1200, 10001, "00 READY", true)},
       // The age bound counts from the newest record's time: the one before the jump went
       // when the jump was recorded, and the ones after it stay.
       3,
       "PAPER JAM"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const PeripheralId id = Add(c.what);
    ASSERT_NE(id, 0u) << DBLastError();
    for (const StatusRecord &answer : c.answers) {
      ASSERT_EQ(DBRecordStatus(id, &answer), DB_OK) << DBLastError();
    }
    const StatusRecord &last = c.answers.back();
    const std::vector<StatusRecord> records = Read(id);
    ASSERT_EQ(records.size(), c.records);
    EXPECT_EQ(records.front().code, last.code);
    EXPECT_EQ(records.front().until, last.until);
    EXPECT_STREQ(records.back().display, c.oldest);

    uint32_t total = 0;
    ASSERT_EQ(DBListFleetStatus(nullptr, 0, &total), DB_OK) << DBLastError();
    std::vector<FleetStatus> fleet(total);
    ASSERT_EQ(DBListFleetStatus(fleet.data(), total, &total), DB_OK) << DBLastError();
    bool found = false;
    for (const FleetStatus &row : fleet) {
      if (row.fleet.peripheral.id == id) {
        found = true;
        EXPECT_EQ(row.status.code, last.code);
        EXPECT_STREQ(row.status.display, last.display);
      }
    }
    EXPECT_TRUE(found);
  }
}

// Rows of status_events in the file itself, without its WAL (as a copy of the file alone
// would have them).
int64_t InTheFileAlone(const fs::path &db) {
  sqlite3 *raw = nullptr;
  int64_t count = -1;
  const std::string uri = "file:" + db.string() + "?immutable=1";
  if (sqlite3_open_v2(uri.c_str(), &raw, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr) ==
      SQLITE_OK) {
    sqlite3_stmt *statement = nullptr;
    if (sqlite3_prepare_v2(raw, "SELECT count(*) FROM status_events", -1, &statement, nullptr) ==
            SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW) {
      count = sqlite3_column_int64(statement, 0);
    }
    sqlite3_finalize(statement);
  }
  sqlite3_close(raw);
  return count;
}

// A job opens the file, records what the printer said and closes: that close leaves the WAL
// as it is (no checkpoint, no fdatasync), and what it recorded is read from there. Any other
// close copies the WAL into the file, as every close did before.
TEST_F(History, AReportOrReadCloseLeavesAShortWalAndOtherClosesCheckItIn) {
  if (OnServer()) {
    GTEST_SKIP() << "the WAL is the file store's";
  }
  const PeripheralId id = Add("ZQ Marlin");
  ASSERT_NE(id, 0u);
  DBClose();
  const fs::path wal = db_.string() + "-wal";
  ASSERT_FALSE(fs::exists(wal));

  int reported = 0;
  auto report = [&](uint32_t code) {
    Reopen();
    const StatusRecord answer =
        Answer(1000 + 10 * reported, code + static_cast<uint32_t>(reported % 2), "A STATE", false,
               "cups job " + std::to_string(reported));
    ASSERT_EQ(DBRecordStatus(id, &answer), DB_OK) << DBLastError();
    DBClose();
    ++reported;
  };
  report(41201);
  ASSERT_TRUE(fs::exists(wal));
  EXPECT_EQ(InTheFileAlone(db_), 0);
  report(40021);
  EXPECT_EQ(InTheFileAlone(db_), 0);

  // A reader sees them through the WAL, and leaves it as it is too.
  Reopen();
  ASSERT_EQ(Read(id).size(), 2u);
  DBClose();
  EXPECT_TRUE(fs::exists(wal));
  EXPECT_EQ(InTheFileAlone(db_), 0);

  // Once the WAL is long, the close of a report checks it in and removes it: every open
  // after it would read it whole.
  while (fs::exists(wal) && reported < 200) {
    report(10001);
  }
  EXPECT_FALSE(fs::exists(wal));
  EXPECT_GT(reported, 10) << "checked in far sooner than its bound";
  EXPECT_EQ(InTheFileAlone(db_), std::min(reported, static_cast<int>(DB_HISTORY_MAX_RECORDS)));

  // A registration's close checks in whatever is there.
  const int before = reported;
  report(10001);
  EXPECT_EQ(InTheFileAlone(db_), std::min(before, static_cast<int>(DB_HISTORY_MAX_RECORDS)));
  Reopen();
  ASSERT_NE(Add("ZQ Osprey", "LPT2"), 0u);
  DBClose();
  EXPECT_FALSE(fs::exists(wal));
  EXPECT_EQ(InTheFileAlone(db_), std::min(reported, static_cast<int>(DB_HISTORY_MAX_RECORDS)));
  Reopen();
}

// Rows written behind the library's back (a host's role may insert any number on a server)
// are never read whole: a history read gives the newest DB_HISTORY_MAX_RECORDS, and the
// server keeps no more than that for a peripheral whoever inserts them.
TEST_F(History, ReadsAreBoundedWhoeverWroteTheRows) {
  const PeripheralId id = Add("Model Flooded");
  ASSERT_NE(id, 0u) << DBLastError();
  constexpr int kRows = 1200;
  const std::string peripheral = std::to_string(id);
  Exec(OnServer()
           ? "INSERT INTO status_events (peripheral, first_at, last_at, present, code, online,"
             " lines, display, held_by) SELECT " +
                 peripheral + ", n, n, 1, n, 1, 0, ''::bytea, 'flood' FROM generate_series(1, " +
                 std::to_string(kRows) + ") AS n"
           : "WITH RECURSIVE n(v) AS (SELECT 1 UNION ALL SELECT v + 1 FROM n WHERE v < " +
                 std::to_string(kRows) +
                 ") INSERT INTO status_events (peripheral, first_at, last_at, present, code,"
                 " online, lines, display, held_by) SELECT " +
                 peripheral + ", v, v, 1, v, 1, 0, '', 'flood' FROM n");
  uint32_t total = 0;
  ASSERT_EQ(DBStatusHistory(id, nullptr, 0, &total), DB_OK) << DBLastError();
  EXPECT_EQ(total, static_cast<uint32_t>(DB_HISTORY_MAX_RECORDS));
  StatusRecord newest{};
  ASSERT_EQ(DBStatusHistory(id, &newest, 1, &total), DB_OK) << DBLastError();
  EXPECT_EQ(newest.code, static_cast<uint32_t>(kRows));
  if (OnServer()) {
    EXPECT_EQ(Number("SELECT count(*) FROM status_events WHERE peripheral = " + peripheral),
              DB_HISTORY_MAX_RECORDS);
  }
}

}  // namespace
}  // namespace tandril::peridb_test
