// Where the status pages' history comes from: the answers `tandril status` gets are
// recorded, one record per stretch of one state.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "support/cli_run.h"
#include "support/vprinter_mount.h"
#include "tandril/peridb_host.h"

namespace tandril::clitest {
namespace {

using testsupport::TestEnvironment;
using testsupport::VPrinterMount;

class StatusRecording : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(printer_.ok()) << printer_.error();
    ASSERT_TRUE(SetTwoPrinters(printer_));
    env_.WriteRegistry(true, true, &printer_);
  }
  // The id discovery gives the printer on LPT1.
  unsigned Discover() {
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
    EXPECT_EQ(records[0].present, DB_STATUS_CODE | DB_STATUS_DISPLAY | DB_STATUS_ONLINE);
    EXPECT_STREQ(records[0].heldBy, "tandril status");
  }
  ASSERT_EQ(DBOpen(env_.dbPath().c_str()), DB_OK) << DBLastError();
  StatusRecord newest{};
  uint32_t total = 0;
  ASSERT_EQ(DBStatusHistory(id, &newest, 1, &total), DB_OK) << DBLastError();
  DBClose();
  EXPECT_EQ(newest.code, 41038u);
  EXPECT_STREQ(newest.display, "LOAD A4");
  EXPECT_EQ(newest.online, 0u);
}

}  // namespace
}  // namespace tandril::clitest
