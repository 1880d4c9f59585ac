// The status pages in a real browser: Debian's chromium, headless, against `tandril serve`
// over the printers discovery registered on virtual printers.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <regex>
#include <string>
#include <thread>

#include "support/cli_run.h"
#include "support/vprinter_mount.h"
#include "tandril/peridb_host.h"
#include "web/page_text.h"
#include "web/web_support.h"

namespace tandril::webtest {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using testsupport::TestEnvironment;
using testsupport::VPrinterMount;

// Its model is markup with a handler that would write to the console if it ever ran.
constexpr const char *kHostileId =
    "MFG:Orvale;MDL:<img src=x onerror=console.error('ran')>;CMD:PJL;CLS:PRINTER;";

// serve reads the database on a thread of its own, and a page waits for its first read only a
// moment before it says the database has not answered yet: on a busy machine the browser
// could come first. These tests are about the pages, so they start once the fleet is read.
bool FleetIsRead(const ServeProcess &serve) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (Get(serve.url(), "/api/peripherals").status != 200) {
    if (std::chrono::steady_clock::now() >= deadline) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

// Sets up three printers with different IDs, lets the real discover command register them, and
// then gives the first a status history straight in the database. The tests start the server
// themselves, after SetUp has closed the database.
class ServeBrowser : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(printer_.ok()) << printer_.error();
    // Each ID is set before its printer becomes present, so no printer shows up without its
    // identity.
    ASSERT_TRUE(printer_.SetDeviceId(0, clitest::kListedId) && printer_.SetPresent(0, true) &&
                printer_.SetDeviceId(1, kHostileId) && printer_.SetPresent(1, true) &&
                printer_.SetDeviceId(2, clitest::kUnlistedId) && printer_.SetPresent(2, true));
    env_.WriteRegistry(true, true, &printer_);
    const clitest::CliRun discover = clitest::RunCli({"discover"}, nullptr, 60);
    ASSERT_EQ(discover.exit, 0) << clitest::Describe(discover);

    // What discovery registered, and a history for the first printer.
    ASSERT_EQ(DBOpen(env_.dbPath().c_str()), DB_OK) << DBLastError();
    PeripheralRecord records[8];
    uint32_t total = 0;
    ASSERT_EQ(DBListRecords(records, 8, &total), DB_OK) << DBLastError();
    // Guards the loop below as well, since the array has room for only 8 records.
    ASSERT_EQ(total, 3u);
    // The order of the list matters: the tests take index 0 as the Marlin, 1 as the one with
    // markup in its model and 2 as the Orvale.
    for (uint32_t i = 0; i < total; ++i) {
      ids_.push_back(std::to_string(records[i].id));
      models_.push_back(records[i].name);
    }
    marlin_ = records[0].id;
    const int64_t now = static_cast<int64_t>(std::time(nullptr));
    // Oldest first, and the latest answer is ready, so the printer counts as ready now in spite of
    // the paper-out in between.
    const struct {
      int64_t at;
      uint32_t code;
      bool online;
      const char *display;
    } answers[] = {{now - 3600, 10001, true, "00 READY"},
                   {now - 1800, 41038, false, "PAPER OUT"},
                   {now - 60, 10001, true, "00 READY"}};
    for (const auto &a : answers) {
      StatusRecord status{};
      status.until = a.at;
      // The mask tells which fields carry a value; the others stay zero from the initialiser.
      status.present = DB_STATUS_CODE | DB_STATUS_ONLINE | DB_STATUS_DISPLAY;
      status.code = a.code;
      status.online = a.online ? 1 : 0;
      std::snprintf(status.display, sizeof status.display, "%s", a.display);
      ASSERT_EQ(DBRecordStatus(marlin_, &status), DB_OK) << DBLastError();
    }
    DBClose();
  }

  // Declared before env_, so it is destroyed after it; the registry written through env_ refers to
  // this mount.
  VPrinterMount printer_;
  TestEnvironment env_;
  std::vector<std::string> ids_;
  std::vector<std::string> models_;
  PeripheralId marlin_ = 0;
};

TEST_F(ServeBrowser, TheFleetShowsWithAndWithoutJavaScriptAndRunsNothingFromAPrinter) {
  ServeProcess serve({"--listen", "127.0.0.1:0"});
  ASSERT_TRUE(serve.ok()) << serve.Log();
  ASSERT_TRUE(FleetIsRead(serve)) << serve.Log();
  for (const bool javascript : {true, false}) {
    SCOPED_TRACE(javascript ? "with JavaScript" : "without JavaScript");
    const BrowserRun run = Browse(serve.url(), javascript);
    ASSERT_EQ(run.exit, 0) << run.log;
    EXPECT_EQ(RowIds(run.dom), ids_) << run.dom;
    EXPECT_THAT(run.dom, HasSubstr("ZQ Marlin"));
    EXPECT_THAT(run.dom, HasSubstr("Orvale P20"));
    // The hostile model is text in the document, never an element.
    EXPECT_THAT(run.dom, HasSubstr("&lt;img src=x onerror=console.error('ran')&gt;"));
    EXPECT_THAT(run.dom, Not(HasSubstr("<img")));
    // Nothing complained: no script error, no refused inline code, no failed load.
    EXPECT_THAT(ConsoleLines(run.log), IsEmpty()) << run.log;
  }
}

TEST_F(ServeBrowser, FilteringIsDoneByTheServer) {
  ServeProcess serve({"--listen", "127.0.0.1:0"});
  ASSERT_TRUE(serve.ok()) << serve.Log();
  ASSERT_TRUE(FleetIsRead(serve)) << serve.Log();
  struct Case {
    std::string query;
    std::vector<std::string> ids;
  };
  const Case cases[] = {
      {"?model=marlin", {ids_[0]}},
      {"?model=orvale", {ids_[2]}},
      {"?model=%3CIMG", {ids_[1]}},
      {"?state=ready", {ids_[0]}},
      {"?state=unknown&sort=model&order=desc", {ids_[2], ids_[1]}},
      {"?model=nothing-like-it", {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.query);
    const BrowserRun run = Browse(serve.url() + c.query, false);
    ASSERT_EQ(run.exit, 0) << run.log;
    EXPECT_EQ(RowIds(run.dom), c.ids);
  }
}

TEST_F(ServeBrowser, APrinterWithHistoryHasItsTimeline) {
  ServeProcess serve({"--listen", "127.0.0.1:0"});
  ASSERT_TRUE(serve.ok()) << serve.Log();
  ASSERT_TRUE(FleetIsRead(serve)) << serve.Log();
  const BrowserRun run = Browse(serve.url() + "peripheral/" + std::to_string(marlin_), true);
  ASSERT_EQ(run.exit, 0) << run.log;
  EXPECT_THAT(run.dom, HasSubstr("<svg class=\"timeline\""));
  const std::vector<std::string> states =
      FirstGroups(run.dom, std::regex("<rect class=\"band s-([a-z-]+)\""));
  EXPECT_EQ(states, (std::vector<std::string>{"ready", "paper-out", "ready"}));
  EXPECT_THAT(run.dom, HasSubstr("<title>paper-out, code 41038, \"PAPER OUT\", offline"));
  EXPECT_THAT(ConsoleLines(run.log), IsEmpty()) << run.log;
}

}  // namespace
}  // namespace tandril::webtest
