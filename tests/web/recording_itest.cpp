// Where the status pages' history comes from: the answers `tandril status` gets are
// recorded, one record per stretch of one state, and `tandril watch` asks the printers
// itself when the settings say how often.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "support/child_process.h"
#include "support/cli_run.h"
#include "support/vprinter_mount.h"
#include "tandril/peridb_host.h"

namespace tandril::clitest {
namespace {

using testsupport::TestEnvironment;
using testsupport::VPrinterMount;

// Drives the command line against virtual printers, then opens the same database directly to check
// what was stored. SetUp writes the registry settings before any command runs, and each test then
// changes what the printer on LPT1 answers. One test runs status by hand and expects a repeated
// answer to add no record. The other leaves watch running as a child process and polls the
// database until its records appear.
class StatusRecording : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(printer_.ok()) << printer_.error();
    ASSERT_TRUE(SetTwoPrinters(printer_));
    env_.WriteRegistry(true, true, &printer_);
  }
  // The id discovery gives the printer on LPT1.
  unsigned Discover() {
    // The id is taken from the JSON by position: find the LPT1 port, search back to the nearest
    // object start, and read the digits after its six-character prefix. Zero means not found, so
    // callers must check for it.
    const CliRun run = RunCli({"--json", "discover"});
    EXPECT_EQ(run.exit, 0) << Describe(run);
    const std::size_t at = run.out.find("\"port\":\"LPT1\"");
    const std::size_t entry = run.out.rfind("{\"id\":", at);
    return at == std::string::npos || entry == std::string::npos
               ? 0
               : static_cast<unsigned>(std::stoul(run.out.substr(entry + 6)));
  }

  VPrinterMount printer_;
  TestEnvironment env_;
};

TEST_F(StatusRecording, StatusAnswersGoIntoThePrintersHistory) {
  const unsigned id = Discover();
  ASSERT_NE(id, 0u);
  const struct {
    const char *status;
    // Total expected after each step, not the number added: the repeated READY keeps it at 1, and
    // the changed answer brings it to 2.
    size_t records;
  } steps[] = {{"10001 TRUE READY", 1}, {"10001 TRUE READY", 1}, {"41038 FALSE LOAD A4", 2}};
  for (const auto &step : steps) {
    SCOPED_TRACE(step.status);
    ASSERT_TRUE(printer_.WriteCtl(0, "status", step.status));
    const CliRun run = RunCli({"status", std::to_string(id)});
    ASSERT_EQ(run.exit, 0) << Describe(run);
    EXPECT_EQ(run.err, "");
    ASSERT_EQ(DBOpen(env_.dbPath().c_str()), DB_OK) << DBLastError();
    StatusRecord records[4];
    uint32_t total = 0;
    ASSERT_EQ(DBStatusHistory(id, records, 4, &total), DB_OK) << DBLastError();
    DBClose();
    ASSERT_EQ(total, step.records);
    // Index 0 is the newest record. The mask is compared for equality, so an extra or a missing
    // field fails too.
    EXPECT_EQ(records[0].present, DB_STATUS_CODE | DB_STATUS_DISPLAY | DB_STATUS_ONLINE);
    EXPECT_STREQ(records[0].heldBy, "tandril status");
  }
  ASSERT_EQ(DBOpen(env_.dbPath().c_str()), DB_OK) << DBLastError();
  StatusRecord newest{};
  uint32_t total = 0;
  // Room for one record is enough, since history comes newest first.
  ASSERT_EQ(DBStatusHistory(id, &newest, 1, &total), DB_OK) << DBLastError();
  DBClose();
  EXPECT_EQ(newest.code, 41038u);
  EXPECT_STREQ(newest.display, "LOAD A4");
  EXPECT_EQ(newest.online, 0u);
}

// The newest record of the printer on LPT1 held by `heldBy`, once one has `code`; waits
// up to `limit`.
bool WaitForRecord(const std::string &db, const char *heldBy, uint32_t code,
                   std::chrono::seconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    // A failed open or listing counts as not there yet and is tried again after the pause, until
    // the limit runs out.
    if (DBOpen(db.c_str()) == DB_OK) {
      PeripheralRecord records[4];
      uint32_t total = 0;
      StatusRecord newest{};
      uint32_t count = 0;
      if (DBListRecords(records, 4, &total) == DB_OK) {
        // The total is checked against the array size as well, so a larger fleet can't run the
        // loop past the four records.
        for (uint32_t i = 0; i < total && i < 4; ++i) {
          if (std::string(records[i].port) == "LPT1" &&
              DBStatusHistory(records[i].id, &newest, 1, &count) == DB_OK && count > 0 &&
              std::string(newest.heldBy) == heldBy && newest.code == code) {
            DBClose();
            return true;
          }
        }
      }
      DBClose();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  return false;
}

TEST_F(StatusRecording, TandrilWatchPollsThePrintersWhenTheSettingsAskForIt) {
  // Appended, because SetUp has already written the registry file, and done before watch starts.
  // The dword is hexadecimal, here 5 seconds, so a 20-second wait spans several rounds.
  std::ofstream(env_.registryPath(), std::ios::app)
      << "\n[HKEY_LOCAL_MACHINE\\Software\\Tandril\\Watch]\n\"StatusPollSeconds\"=dword:00000005\n";
  ASSERT_TRUE(printer_.WriteCtl(0, "status", "10001 TRUE READY"));
  ASSERT_TRUE(printer_.WriteCtl(0, "pagecount", "42"));
  const std::string log = env_.dir() + "/watch.log";
  const int watch = testsupport::StartLogged({testsupport::CliPath(), "watch"}, log);
  ASSERT_GT(watch, 0);
  // The first round comes one interval after the start, the next one interval later.
  EXPECT_TRUE(WaitForRecord(env_.dbPath(), "tandril watch", 10001, std::chrono::seconds(20)))
      << testsupport::FileText(log);
  // Changed only once the first answer is on record, so the second wait can succeed only through a
  // later round.
  ASSERT_TRUE(printer_.WriteCtl(0, "status", "41038 FALSE LOAD A4"));
  EXPECT_TRUE(WaitForRecord(env_.dbPath(), "tandril watch", 41038, std::chrono::seconds(20)))
      << testsupport::FileText(log);
  testsupport::StopChild(watch, std::chrono::milliseconds(3000));
  // Each round read the page counter too.
  ASSERT_EQ(DBOpen(env_.dbPath().c_str()), DB_OK) << DBLastError();
  PeripheralRecord records[3];
  uint32_t total = 0;
  ASSERT_EQ(DBListRecords(records, 3, &total), DB_OK) << DBLastError();
  // Stays 0 if no record has port LPT1.
  PeripheralId lpt1 = 0;
  for (uint32_t i = 0; i < total && i < 3; ++i) {
    lpt1 = std::string(records[i].port) == "LPT1" ? records[i].id : lpt1;
  }
  CounterReading reading{};
  ASSERT_EQ(DBCounterHistory(lpt1, &reading, 1, &total), DB_OK) << DBLastError();
  DBClose();
  // The page count stayed at 42 across the rounds, so they share one reading whose time span grows
  // instead of adding one each.
  ASSERT_EQ(total, 1u);
  EXPECT_EQ(reading.pages, 42u);
  EXPECT_LT(reading.since, reading.until);  // read in more than one round
}

}  // namespace
}  // namespace tandril::clitest
