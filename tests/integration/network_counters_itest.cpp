// A network printer's page count and supplies as a user meets them: read from the printer's
// SNMP agent (a real snmpd serving the Printer MIB) by tandril status, counted across jobs
// printed through the command, a counter that goes backwards kept and marked, and an agent
// that sends nonsense.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "ports/printer_marker_mib.h"
#include "ports/shared_table.h"
#include "support/child_process.h"
#include "support/cli_run.h"
#include "support/snmpd_agent.h"
#include "support/vprinter_mount.h"
#include "tandril/peridb_host.h"

namespace tandril::clitest {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using testsupport::SnmpdAgent;
using testsupport::TestEnvironment;
using testsupport::VPrinterMount;
using MibObject = SnmpdAgent::MibObject;

// SetUp makes this the agent's device ID before it runs discover, so LPT1 has a printer to report.
constexpr const char *kMarlinId = "MFG:ZQ;MDL:ZQ Marlin;CMD:PJL,PCL;CLS:PRINTER;";

// Builds the OID of one table cell as column, then 1, then the row index: Row(column, 3) is
// column.1.3. Printer MIB tables are indexed by the device first and by their own row number
// second, so the order of the two pushes matters.
snmp::Oid Row(const snmp::Oid &column, std::uint32_t index) {
  snmp::Oid oid = column;
  oid.push_back(1);
  oid.push_back(index);
  return oid;
}

// The count is passed as text, so a test can give a number, a word or an "@" path. The unit comes
// first and the count second; the hostile agent test changes the count through mib[1] and depends
// on that order.
std::vector<MibObject> Marker(const std::string &count) {
  return {{Row(snmp::kMarkerCounterUnitColumn, 1), "integer", "7"},
          {Row(snmp::kMarkerLifeCountColumn, 1), "counter", count}};
}

// Appends the four cells of one supply, tied together by the shared index. Values go in as given,
// so negative special levels and nonsense reach the agent unchanged; levelType lets a test send a
// level of the wrong SNMP type.
void AddSupply(std::vector<MibObject> &mib, std::uint32_t index, const std::string &description,
               const std::string &max, const std::string &level,
               const std::string &levelType = "integer") {
  mib.push_back({Row(snmp::kSuppliesTypeColumn, index), "integer", "3"});
  mib.push_back({Row(snmp::kSuppliesDescriptionColumn, index), "string", description});
  mib.push_back({Row(snmp::kSuppliesMaxCapacityColumn, index), "integer", max});
  mib.push_back({Row(snmp::kSuppliesLevelColumn, index), levelType, level});
}

class NetworkCounters : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(printer_.ok()) << printer_.error();
    ASSERT_TRUE(snmpd_.ok()) << snmpd_.error();
    snmpd_.SetDeviceId(kMarlinId);
    // The length is given because a std::string built from the bare literal would stop at the
    // first zero byte and be empty.
    snmpd_.SetErrorState(std::string("\x00\x00", 2));
    char port[16];
    // A dword in the settings is eight hex digits, so port 161 would be written 000000a1.
    std::snprintf(port, sizeof port, "%08x", snmpd_.port());
    env_.WriteRegistry(true, false,
                       {"socket://127.0.0.1:" + std::to_string(printer_.listenPort()), "", ""},
                       "\n[HKEY_LOCAL_MACHINE\\Software\\Tandril\\Network]\n\"SnmpPort\"=dword:" +
                           std::string(port) + "\n");
    (void)posix::AttachSharedTable();
    // The settings must be written before this run, because discover finds both the printer and
    // the agent through them.
    const CliRun run = RunCli({"--json", "discover"}, nullptr, 60);
    const std::size_t at = run.out.find("\"port\":\"LPT1\"");
    // Searches backwards from the LPT1 port for the nearest entry start, which relies on the id
    // coming before the port within an entry. Skipping the six characters of {"id": leaves the
    // digits, and stoul stops at the first character after them.
    const std::size_t entry = run.out.rfind("{\"id\":", at);
    ASSERT_TRUE(at != std::string::npos && entry != std::string::npos) << Describe(run);
    id_ = static_cast<unsigned>(std::stoul(run.out.substr(entry + 6)));
  }
  // Runs before the fixture's members are destroyed, so the table is detached while env_ still
  // exists.
  void TearDown() override { posix::DetachPortTable(); }

  CliRun Status(bool json) {
    return json ? RunCli({"--json", "status", std::to_string(id_)}, nullptr, 30)
                : RunCli({"status", std::to_string(id_)}, nullptr, 30);
  }

  // "pages" of `status --json`: the number, -1 for null, -2 when the run failed.
  long long Pages() {
    const CliRun run = Status(true);
    EXPECT_EQ(run.exit, 0) << Describe(run);
    const std::size_t at = run.out.find("\"pages\":");
    // A missing key also gives -2, which no expected count equals, so the caller's comparison
    // fails rather than parsing text from the wrong place.
    if (run.exit != 0 || at == std::string::npos) {
      return -2;
    }
    const std::string value = run.out.substr(at + 8);
    return value.rfind("null", 0) == 0 ? -1 : std::stoll(value);
  }

  // The counts recorded, oldest first, with their reset marks.
  std::vector<std::pair<std::uint64_t, bool>> Readings() {
    std::vector<std::pair<std::uint64_t, bool>> out;
    EXPECT_EQ(DBOpen(env_.dbPath().c_str()), DB_OK) << DBLastError();
    CounterReading readings[16];
    uint32_t total = 0;
    EXPECT_EQ(DBCounterHistory(id_, readings, 16, &total), DB_OK) << DBLastError();
    DBClose();
    // The history comes newest first, so it is walked from the end: three readings are taken at
    // indexes 2, 1 and 0. The total is capped at the array's 16 entries, and counting i down to 1
    // keeps the unsigned index from wrapping when there are none.
    for (uint32_t i = std::min<uint32_t>(total, 16); i > 0; --i) {
      out.emplace_back(readings[i - 1].pages, (readings[i - 1].flags & DB_COUNTER_RESET) != 0);
    }
    return out;
  }

  // The supplies the database keeps for the printer, as (description, level); none when it
  // has none.
  std::vector<std::pair<std::string, std::int32_t>> Kept() {
    std::vector<std::pair<std::string, std::int32_t>> out;
    EXPECT_EQ(DBOpen(env_.dbPath().c_str()), DB_OK) << DBLastError();
    SupplyLevel levels[DB_SUPPLIES_MAX];
    uint32_t count = 0;
    int64_t at = 0;
    // A failed read counts as no supplies instead of failing the test, which lets the watch test
    // poll until the first set is stored.
    if (DBGetSupplies(id_, levels, DB_SUPPLIES_MAX, &count, &at) != DB_OK) {
      count = 0;
    }
    DBClose();
    for (uint32_t i = 0; i < std::min<uint32_t>(count, DB_SUPPLIES_MAX); ++i) {
      out.emplace_back(levels[i].description, levels[i].level);
    }
    return out;
  }

  // Port 0 asks the system for a free port; SetUp reads the chosen one back with listenPort().
  VPrinterMount printer_{VPrinterMount::Access::kOwner, "127.0.0.1:0"};
  SnmpdAgent snmpd_;
  TestEnvironment env_;
  unsigned id_ = 0;
};

TEST_F(NetworkCounters, StatusShowsTheAgentsCountAndSuppliesWithTheSpecialLevelsInWords) {
  std::vector<MibObject> mib = Marker("48213");
  AddSupply(mib, 1, "Black Toner", "200", "50");
  AddSupply(mib, 2, "Cyan Ink", "-1", "-1");
  AddSupply(mib, 3, "Magenta Ink", "-2", "-2");
  AddSupply(mib, 4, "Yellow Ink", "100", "-3");
  AddSupply(mib, 5, "Drum", "-2", "700");  // a level with no capacity to measure it by
  // -9 is none of the special levels -1, -2 and -3 used above, so this row is refused: five kept,
  // one left out.
  AddSupply(mib, 6, "Waste", "100", "-9");
  snmpd_.SetPrinterMib(mib);

  const CliRun text = Status(false);
  ASSERT_EQ(text.exit, 0) << Describe(text);
  EXPECT_THAT(text.out, HasSubstr("PAGES    48213\n"));
  EXPECT_THAT(text.out, HasSubstr("SUPPLY   Black Toner: 25%\n"));
  EXPECT_THAT(text.out, HasSubstr("SUPPLY   Cyan Ink: other\n"));
  EXPECT_THAT(text.out, HasSubstr("SUPPLY   Magenta Ink: unknown\n"));
  EXPECT_THAT(text.out, HasSubstr("SUPPLY   Yellow Ink: some remains\n"));
  EXPECT_THAT(text.out, HasSubstr("SUPPLY   Drum: 700 (capacity unknown)\n"));
  EXPECT_THAT(text.out, HasSubstr("SUPPLIES 1 left out"));
  EXPECT_THAT(text.out, Not(HasSubstr("Waste")));

  const CliRun json = Status(true);
  ASSERT_EQ(json.exit, 0) << Describe(json);
  EXPECT_THAT(json.out, HasSubstr("\"pages\":48213,\"pagesFrom\":\"snmp\","
                                  "\"suppliesRead\":{\"kept\":5,\"refused\":1,\"cut\":false}"));
  EXPECT_THAT(json.out, HasSubstr("\"description\":\"Black Toner\",\"kind\":3,\"level\":50,"
                                  "\"maxCapacity\":200,\"ratio\":0.25,\"text\":\"25%\"}"));
  EXPECT_THAT(json.out, HasSubstr("\"level\":\"some remains\",\"maxCapacity\":100,\"ratio\":null"));
  EXPECT_THAT(json.out, HasSubstr("\"level\":\"other\",\"maxCapacity\":\"other\""));
  // A special level must appear in JSON as a word; the minus sign in the pattern catches a raw
  // negative number of whatever size.
  EXPECT_THAT(json.out, Not(HasSubstr("\"level\":-")));
  EXPECT_THAT(json.out, Not(HasSubstr("\"maxCapacity\":-")));

  // Kept as read, the special levels as the special values.
  const std::vector<std::pair<std::string, std::int32_t>> kept = {
      {"Black Toner", 50},
      {"Cyan Ink", DB_SUPPLY_LEVEL_OTHER},
      {"Magenta Ink", DB_SUPPLY_LEVEL_UNKNOWN},
      {"Yellow Ink", DB_SUPPLY_LEVEL_SOME},
      {"Drum", 700}};
  EXPECT_EQ(Kept(), kept);
}

TEST_F(NetworkCounters, TwoThreePageJobsShowSixMorePages) {
  // The agent's life count is the printer's own: the form feeds it was sent.
  ASSERT_TRUE(printer_.WriteCtl(0, "pagecount", "300"));
  // The "@" value ties the agent's count to the printer's own page count file, so it moves with
  // the jobs without another SetPrinterMib call.
  snmpd_.SetPrinterMib(Marker("@" + printer_.CtlPath(0, "pagecount")));
  const long long before = Pages();
  ASSERT_EQ(before, 300);
  const std::string job = env_.dir() + "/three.txt";
  // Each page ends in a form feed, the last one too, so a job adds three pages and two jobs take
  // 300 to 306.
  WriteFile(job, "page one\fpage two\fpage three\f");
  for (int i = 0; i < 2; ++i) {
    const CliRun run =
        RunCli({"print", std::to_string(id_), job, "--answer-wait", "0"}, nullptr, 60);
    ASSERT_EQ(run.exit, 0) << Describe(run);
  }
  EXPECT_EQ(Pages(), before + 6);
  // Nothing was asked over the raw port: the count came from the agent.
  EXPECT_THAT(printer_.Received(0), Not(HasSubstr("INFO PAGECOUNT")));
}

// Each Pages() call runs status, which records a reading. The mark comes from comparing with the
// reading just before: 12 after 5000 is a reset, while 15 after 12 is not, though still below
// 5000.
TEST_F(NetworkCounters, ACounterThatGoesBackIsKeptAndMarkedAsAReset) {
  snmpd_.SetPrinterMib(Marker("5000"));
  EXPECT_EQ(Pages(), 5000);
  snmpd_.SetPrinterMib(Marker("12"));  // a new formatter board
  EXPECT_EQ(Pages(), 12);
  snmpd_.SetPrinterMib(Marker("15"));
  EXPECT_EQ(Pages(), 15);
  const std::vector<std::pair<std::uint64_t, bool>> expected = {
      {5000, false}, {12, true}, {15, false}};
  EXPECT_EQ(Readings(), expected);
}

TEST_F(NetworkCounters, AHostileAgentShowsBoundedValidRowsOnly) {
  std::vector<MibObject> mib = Marker("many");
  // Turns the life count into a string, so status has to report that there is no page count rather
  // than a number.
  mib[1].type = "string";
  AddSupply(mib, 1, "Text level", "100", "half", "string");
  AddSupply(mib, 2, "Escape\x1b[2J", "100", "10");
  // With these, 50 rows are sent. Row 1 is refused for its text level and does not use up one of
  // the 32 places, so 32 rows are still shown.
  for (std::uint32_t i = 3; i <= 50; ++i) {
    AddSupply(mib, i, "Row " + std::to_string(i), "100", "5");
  }
  snmpd_.SetPrinterMib(mib);
  const CliRun text = Status(false);
  ASSERT_EQ(text.exit, 0) << Describe(text);
  EXPECT_THAT(text.out, HasSubstr("PAGES    - (the printer's SNMP agent gives no page count)"));
  std::size_t rows = 0;
  // The three spaces keep the SUPPLIES summary lines out of the count.
  for (std::size_t at = text.out.find("SUPPLY   "); at != std::string::npos;
       at = text.out.find("SUPPLY   ", at + 1)) {
    ++rows;
  }
  EXPECT_EQ(rows, snmp::kSuppliesMax);
  EXPECT_THAT(text.out, HasSubstr("SUPPLIES more than 32 reported; the first 32 kept\n"));
  EXPECT_THAT(text.out, HasSubstr("SUPPLIES 1 left out"));
  EXPECT_THAT(text.out, Not(HasSubstr("\x1b")));
  // Only the escape byte is replaced; the printable rest of the sequence stays, and 10 of 100
  // gives 10%.
  EXPECT_THAT(text.out, HasSubstr("SUPPLY   Escape?[2J: 10%"));
}

TEST_F(NetworkCounters, WatchsPollRecordsTheAgentsCountAndSupplies) {
  std::vector<MibObject> mib = Marker("777");
  AddSupply(mib, 1, "Black Toner", "200", "50");
  snmpd_.SetPrinterMib(mib);
  // Appending keeps the Network section SetUp wrote. The temporary stream closes at the end of the
  // statement, so the five-second interval is on disk before watch starts.
  std::ofstream(env_.registryPath(), std::ios::app)
      << "\n[HKEY_LOCAL_MACHINE\\Software\\Tandril\\Watch]\n\"StatusPollSeconds\"=dword:00000005\n";
  const std::string log = env_.dir() + "/watch.log";
  const int watch = testsupport::StartLogged({testsupport::CliPath(), "watch"}, log);
  ASSERT_GT(watch, 0);
  // The first round comes one interval after the start.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // Waits for both the count and the supplies, since one may be seen before the other is stored.
  // Thirty seconds leaves room for several five-second rounds.
  while ((Readings().empty() || Kept().empty()) && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  // Watch is stopped before the final reads, so a later round cannot add to the history while it
  // is compared with exactly one reading.
  testsupport::StopChild(watch, std::chrono::milliseconds(3000));
  const std::vector<std::pair<std::uint64_t, bool>> readings = {{777, false}};
  EXPECT_EQ(Readings(), readings) << testsupport::FileText(log);
  const std::vector<std::pair<std::string, std::int32_t>> kept = {{"Black Toner", 50}};
  EXPECT_EQ(Kept(), kept) << testsupport::FileText(log);
  EXPECT_THAT(printer_.Received(0), Not(HasSubstr("INFO PAGECOUNT")));
}

}  // namespace
}  // namespace tandril::clitest
