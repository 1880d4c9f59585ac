// Page counters over PJL as a user meets them: jobs printed through the command counted by
// the printer and read back by status, a printer that ignores a query asked once until it is
// discovered again, and a TZN printer that is never asked.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "ports/shared_table.h"
#include "support/cli_run.h"
#include "support/raw_sqlite.h"
#include "support/vprinter_mount.h"

namespace tandril::clitest {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using testsupport::TestEnvironment;
using testsupport::VPrinterMount;

constexpr const char *kTznId = "MFG:ZQ;MDL:ZQ Kestrel;CMD:TZN,PJL;CLS:PRINTER;SN:KX-77;";

class CountersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(printer_.ok()) << printer_.error();
    ASSERT_TRUE(SetTwoPrinters(printer_));
    ASSERT_TRUE(printer_.SetDeviceId(2, kTznId) && printer_.SetPresent(2, true));
    env_.WriteRegistry(true, true, &printer_);
    (void)posix::AttachSharedTable();
  }
  void TearDown() override { posix::DetachPortTable(); }

  // The id discovery reports for `port`, 0 when none.
  unsigned Discover(const std::string &port, bool rescan = false) {
    const CliRun run =
        rescan ? RunCli({"--json", "discover", "--rescan"}) : RunCli({"--json", "discover"});
    EXPECT_EQ(run.exit, 0) << Describe(run);
    const std::size_t at = run.out.find("\"port\":\"" + port + "\"");
    const std::size_t entry = run.out.rfind("{\"id\":", at);
    if (at == std::string::npos || entry == std::string::npos) {
      return 0;
    }
    return static_cast<unsigned>(std::stoul(run.out.substr(entry + 6)));
  }

  // "pages" of `status ID` in JSON: the number, -1 for null, -2 when the run failed.
  long long Pages(unsigned id) {
    const CliRun run = RunCli({"--json", "status", std::to_string(id)});
    EXPECT_EQ(run.exit, 0) << Describe(run);
    const std::size_t at = run.out.find("\"pages\":");
    if (run.exit != 0 || at == std::string::npos) {
      return -2;
    }
    const std::string value = run.out.substr(at + 8);
    return value.rfind("null", 0) == 0 ? -1 : std::stoll(value);
  }

  static std::size_t Count(const std::string &text, const std::string &what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
      ++n;
    }
    return n;
  }

  VPrinterMount printer_;
  TestEnvironment env_;
};

TEST_F(CountersTest, TwoThreePageJobsShowSixMorePages) {
  const unsigned id = Discover("LPT2");
  ASSERT_NE(id, 0u);
  ASSERT_TRUE(printer_.WriteCtl(1, "pagecount", "120"));
  EXPECT_EQ(Pages(id), 120);
  const std::string job = env_.dir() + "/three.txt";
  WriteFile(job, "page one\fpage two\fpage three\f");
  for (int i = 0; i < 2; ++i) {
    const CliRun run = RunCli({"print", std::to_string(id), job, "--answer-wait", "0"});
    ASSERT_EQ(run.exit, 0) << Describe(run);
  }
  EXPECT_EQ(Pages(id), 126);

  const CliRun text = RunCli({"status", std::to_string(id)});
  ASSERT_EQ(text.exit, 0) << Describe(text);
  EXPECT_THAT(text.out, HasSubstr("PAGES    126\n"));
  const CliRun json = RunCli({"--json", "status", std::to_string(id)});
  EXPECT_THAT(json.out, HasSubstr("\"model\":\"Orvale P20\""));
  EXPECT_THAT(json.out, HasSubstr("DUPLEX\\n"));
  EXPECT_THAT(json.out, HasSubstr("\"ignored\":[]"));
}

TEST_F(CountersTest, APrinterThatIgnoresTheCountIsAskedOnceUntilDiscoveredAgain) {
  const unsigned id = Discover("LPT2");
  ASSERT_NE(id, 0u);
  ASSERT_TRUE(printer_.WriteCtl(1, "pjl_refuse", "PAGECOUNT"));
  ASSERT_TRUE(printer_.ClearReceived(1));
  EXPECT_EQ(Pages(id), -1);
  EXPECT_EQ(Pages(id), -1);
  const CliRun text = RunCli({"status", std::to_string(id)});
  EXPECT_THAT(text.out, HasSubstr("PAGES    - (the printer does not answer INFO PAGECOUNT)"));
  std::string received = printer_.Received(1);
  EXPECT_EQ(Count(received, "@PJL INFO PAGECOUNT"), 1u) << received;
  // Its other answers are still asked for while they come.
  EXPECT_EQ(Count(received, "@PJL INFO ID"), 3u);
  const CliRun json = RunCli({"--json", "status", std::to_string(id)});
  EXPECT_THAT(json.out, HasSubstr("\"ignored\":[\"PAGECOUNT\"]"));

  // Discovered again (a second later, so its last-seen time moves on): asked once more.
  ::sleep(1);
  ASSERT_EQ(Discover("LPT2", true), id);
  ASSERT_TRUE(printer_.WriteCtl(1, "pjl_refuse", ""));
  ASSERT_TRUE(printer_.ClearReceived(1));
  EXPECT_EQ(Pages(id), 0);
  EXPECT_EQ(Count(printer_.Received(1), "@PJL INFO PAGECOUNT"), 1u);
}

TEST_F(CountersTest, ATznPrinterIsNeverAskedInPjl) {
  const unsigned id = Discover("LPT3");
  ASSERT_NE(id, 0u);
  ASSERT_TRUE(printer_.ClearReceived(2));
  const CliRun run = RunCli({"--json", "status", std::to_string(id)});
  EXPECT_EQ(run.exit, 0) << Describe(run);
  EXPECT_THAT(run.out, HasSubstr("\"pages\":null"));
  const CliRun text = RunCli({"status", std::to_string(id)});
  EXPECT_EQ(text.exit, 0) << Describe(text);
  EXPECT_THAT(text.out, HasSubstr("not asked: a TZN printer"));
  EXPECT_EQ(printer_.Received(2), "");
}

// Supplies the database has for a printer (a network printer's poll records them) show with
// its status: percentages where level and capacity are numbers, the special values as words,
// a hostile description escaped; none at all for a printer without them.
TEST_F(CountersTest, StatusShowsTheSuppliesTheDatabaseHas) {
  const unsigned id = Discover("LPT2");
  ASSERT_NE(id, 0u);
  CliRun run = RunCli({"--json", "status", std::to_string(id)});
  EXPECT_EQ(run.exit, 0) << Describe(run);
  EXPECT_THAT(run.out, HasSubstr("\"supplies\":null"));
  EXPECT_THAT(RunCli({"status", std::to_string(id)}).out, Not(HasSubstr("SUPPLY")));

  // As the poll records them; a control character written behind the library's back reads
  // out as '?'.
  const std::string peripheral = std::to_string(id);
  ASSERT_TRUE(testsupport::RawSqlite().Run(env_.dbPath(),
                                           "INSERT INTO supply_reads VALUES (" + peripheral +
                                               ", 1798934400);"
                                               "INSERT INTO supplies VALUES (" +
                                               peripheral +
                                               ", 0, 1, 1200, 4000, 3, 'Black \"Toner\"'),"
                                               " (" +
                                               peripheral +
                                               ", 1, 2, -3, -2, 9, 'Dr' || char(27) || 'um'),"
                                               " (" +
                                               peripheral + ", 2, 3, -2, 100, 4, '')"));

  const CliRun text = RunCli({"status", std::to_string(id)});
  EXPECT_EQ(text.exit, 0) << Describe(text);
  EXPECT_THAT(text.out, HasSubstr("SUPPLIES read 2027-01-03 00:00:00Z\n"
                                  "SUPPLY   Black \"Toner\": 30%\n"
                                  "SUPPLY   Dr?um: some remains\n"
                                  "SUPPLY   waste toner: unknown\n"));
  run = RunCli({"--json", "status", std::to_string(id)});
  EXPECT_EQ(run.exit, 0) << Describe(run);
  EXPECT_THAT(run.out,
              HasSubstr("\"supplies\":{\"at\":1798934400,\"levels\":[{\"index\":1,\"name\":"
                        "\"Black \\\"Toner\\\"\",\"description\":\"Black \\\"Toner\\\"\","
                        "\"kind\":3,\"level\":1200,\"maxCapacity\":4000,\"ratio\":0.3,"
                        "\"text\":\"30%\"},"));
  EXPECT_THAT(run.out, HasSubstr("\"level\":\"some remains\",\"maxCapacity\":\"unknown\","
                                 "\"ratio\":null,\"text\":\"some remains\"}"));
}

}  // namespace
}  // namespace tandril::clitest
