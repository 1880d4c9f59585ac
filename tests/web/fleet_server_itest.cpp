// The status pages over a site database on PostgreSQL: two hosts' printers, one registered
// by discovery on virtual printers, on one page in the browser. Run under
// tests/pg/with-server (tests/web/CMakeLists.txt registers it so).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <regex>
#include <string>

#include "support/cli_run.h"
#include "support/frozen_server.h"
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

// The hosts in the fleet table of a DOM, row by row: their ids (the links' titles) or the
// names they show.
std::vector<std::string> RowHosts(const std::string &dom, bool ids = true) {
  return FirstGroups(dom,
                     std::regex(ids ? "<tr class=\"s-[a-z-]+\" data-id=\"[0-9]+\"><td><a "
                                      "class=\"host\" href=\"[^\"]*\" title=\"host id ([^\"]*)\">"
                                    : "<tr class=\"s-[a-z-]+\" data-id=\"[0-9]+\"><td><a "
                                      "class=\"host\" [^>]*>([^<]*)</a>"));
}

TEST(ServeFleetServer, TwoHostsPrintersShowOnOnePage) {
  const char *server = std::getenv("TANDRIL_TEST_PG");
  const char *tcp = std::getenv("TANDRIL_TEST_PG_TCP");
  ASSERT_NE(server, nullptr) << "run under tests/pg/with-server";
  ASSERT_NE(tcp, nullptr);
  VPrinterMount printer;
  ASSERT_TRUE(printer.ok()) << printer.error();
  ASSERT_TRUE(clitest::SetTwoPrinters(printer));
  TestEnvironment env;
  env.WriteRegistry(true, true, &printer);

  // Host a's printers, registered as its module would; host b's by its discovery.
  setenv("TANDRIL_HOST_ID", "host-a", 1);
  setenv("TANDRIL_HOST_NAME", "room <a> & \"b\"", 1);
  ASSERT_EQ(DBOpen(server), DB_OK) << DBLastError();
  ASSERT_NE(DBAddEntry(0, "MFG:Kestrel;MDL:LX-300;", "LPT1", "TZN"), 0u) << DBLastError();
  ASSERT_NE(DBAddEntry(0, "MFG:Kestrel;MDL:LX-350;", "LPT3", "TZN"), 0u) << DBLastError();
  DBClose();
  setenv("TANDRIL_HOST_ID", "host-b", 1);
  setenv("TANDRIL_HOST_NAME", "annex", 1);
  const clitest::CliRun discover = clitest::RunCli({"discover"}, nullptr, 60);
  ASSERT_EQ(discover.exit, 0) << clitest::Describe(discover);

  // The server is named with its password, which no page or header may show.
  const std::string location = tcp;
  const std::string password =
      location.substr(location.find(':', 13) + 1, location.find('@') - location.find(':', 13) - 1);
  ASSERT_FALSE(password.empty());
  ServeProcess serve({"--db", location, "--listen", "127.0.0.1:0"});
  ASSERT_TRUE(serve.ok()) << serve.Log();
  unsetenv("TANDRIL_HOST_ID");
  unsetenv("TANDRIL_HOST_NAME");

  const BrowserRun run = Browse(serve.url(), true);
  ASSERT_EQ(run.exit, 0) << run.log;
  // In the order of the names shown ("annex" before "room"), not of the ids.
  EXPECT_EQ(RowHosts(run.dom), (std::vector<std::string>{"host-b", "host-b", "host-a", "host-a"}))
      << run.dom;
  // Each host by the name it gave itself, a hostile one as text.
  EXPECT_EQ(RowHosts(run.dom, false),
            (std::vector<std::string>{"annex", "annex", "room &lt;a&gt; &amp; \"b\"",
                                      "room &lt;a&gt; &amp; \"b\""}))
      << run.dom;
  EXPECT_THAT(run.dom, HasSubstr("MFG:Kestrel;MDL:LX-300;"));
  EXPECT_THAT(run.dom, HasSubstr("ZQ Marlin"));
  EXPECT_THAT(ConsoleLines(run.log), IsEmpty()) << run.log;

  const BrowserRun onlyB = Browse(serve.url() + "host?name=host-b", false);
  EXPECT_EQ(RowHosts(onlyB.dom), (std::vector<std::string>{"host-b", "host-b"}));

  for (const char *path : {"/", "/api/peripherals", "/api/hosts", "/metrics", "/host?name=host-a",
                           "/peripheral/1", "/nothing"}) {
    const HttpAnswer answer = Get(serve.url(), path);
    EXPECT_THAT(answer.head + answer.body, Not(HasSubstr(password))) << path;
    // Nor the database's name or login (both tandril_test on the test server).
    EXPECT_THAT(answer.head + answer.body, Not(HasSubstr("tandril_test"))) << path;
  }
  const std::string hosts = Get(serve.url(), "/api/hosts").body;
  EXPECT_THAT(hosts, HasSubstr("{\"hosts\":[{\"host\":\"host-a\",\"peripherals\":2,"));
  EXPECT_THAT(hosts, HasSubstr(",\"name\":\"room <a> & \\\"b\\\"\"}"));
  EXPECT_THAT(Get(serve.url(), "/metrics").body,
              HasSubstr("\ntandril_host_info{host=\"host-a\",name=\"room <a> & \\\"b\\\"\"} 1\n"));
}

// A request's answer and how long it took.
struct Timed {
  HttpAnswer answer;
  std::chrono::milliseconds took{};
};

Timed TimedGet(const std::string &url, const std::string &path) {
  const auto start = std::chrono::steady_clock::now();
  Timed timed;
  timed.answer = Get(url, path);
  timed.took = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - start);
  return timed;
}

// With the server stopped outright, no answer waits on it: each comes at once (a request
// waits a second at most for a read it asked for, and none once the database counts as
// silent) from the last read, says how old that is and since when the database is silent;
// and SIGTERM ends serve while its read still hangs. Bounds are generous for a loaded
// machine; the database library alone would hold a read about 7 s.
TEST(ServeFleetServer, AStoppedServerLeavesEveryAnswerPromptFromTheLastReadAndSigtermEndsIt) {
  const char *server = std::getenv("TANDRIL_TEST_PG");
  ASSERT_NE(server, nullptr) << "run under tests/pg/with-server";
  setenv("TANDRIL_HOST_ID", "host-a", 1);
  ASSERT_EQ(DBOpen(server), DB_OK) << DBLastError();
  const PeripheralId first = DBAddEntry(0, "MFG:Kestrel;MDL:LX-300;", "LPT1", "TZN");
  const PeripheralId second = DBAddEntry(0, "MFG:Kestrel;MDL:LX-350;", "LPT2", "TZN");
  ASSERT_NE(first, 0u) << DBLastError();
  ASSERT_NE(second, 0u) << DBLastError();
  StatusRecord ready{};
  ready.present = DB_STATUS_CODE | DB_STATUS_ONLINE;
  ready.code = 10001;
  ready.online = 1;
  ASSERT_EQ(DBRecordStatus(first, &ready), DB_OK) << DBLastError();
  DBClose();
  ServeProcess serve({"--db", server, "--listen", "127.0.0.1:0"});
  ASSERT_TRUE(serve.ok()) << serve.Log();
  unsetenv("TANDRIL_HOST_ID");
  const std::string one = "/peripheral/" + std::to_string(first);
  const std::string two = "/peripheral/" + std::to_string(second);
  ASSERT_EQ(Get(serve.url(), "/").status, 200);
  // The first printer's history is read while the server runs.
  bool history = false;
  for (int i = 0; i < 50 && !history; ++i) {
    history = Get(serve.url(), one).body.find("<svg class=\"timeline\"") != std::string::npos;
  }
  ASSERT_TRUE(history);

  constexpr auto kAnswerBound = std::chrono::milliseconds(3000);
  testsupport::FrozenServer frozen(server);
  ASSERT_GE(frozen.pids().size(), 2u) << "the test server's processes were not found";
  // The fleet read is older than its 2 s soon: the next request asks for one, which hangs.
  bool silent = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!silent && std::chrono::steady_clock::now() < deadline) {
    const Timed fleet = TimedGet(serve.url(), "/");
    ASSERT_EQ(fleet.answer.status, 200) << fleet.answer.body;
    ASSERT_LT(fleet.took, kAnswerBound);
    silent = fleet.answer.body.find("has not answered since") != std::string::npos;
  }
  ASSERT_TRUE(silent) << "no page said the database is silent";
  struct Case {
    std::string path;
    std::string shows;  // what says how old it is, or that the database is silent
  };
  const Case cases[] = {
      {"/static/style.css", "p.stale"},
      {"/", "Read from the database at "},
      {"/api/peripherals", "\"unansweredSince\":1"},
      {"/api/hosts", "\"ageSeconds\":"},
      {"/metrics", "\ntandril_database_up 0\n"},
      {"/metrics", "\ntandril_snapshot_age_seconds "},
      {one, "<svg class=\"timeline\""},  // read before: shown
      {two, "The history and page counts show once the database answers again."},
      {"/api/peripherals/" + std::to_string(second), "\"detailPending\":true"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.path);
    const Timed timed = TimedGet(serve.url(), c.path);
    EXPECT_EQ(timed.answer.status, 200);
    EXPECT_LT(timed.took, kAnswerBound);
    EXPECT_THAT(timed.answer.body, HasSubstr(c.shows));
  }
  // Its reads (the fleet, then the two printers asked for) still hang in the server.
  const std::chrono::milliseconds ended = serve.Terminate(std::chrono::seconds(10));
  EXPECT_GE(ended.count(), 0) << "serve did not end within 10 s of SIGTERM";
  EXPECT_LT(ended, std::chrono::milliseconds(2000));
}

}  // namespace
}  // namespace tandril::webtest
