// A host whose database is a server goes on printing while the server is down: discovery
// fills this host's copy of its rows, the server is stopped at once, and both the command
// and the CUPS backend (run by hand, as an administrator would) print from the copy. Back,
// the server still holds exactly the rows it had. Run under tests/pg/with-server.
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include <libpq-fe.h>

#include "platform/platform.h"
#include "platform/posix/table/shared_table.h"
#include "support/cli_run.h"
#include "support/vprinter_mount.h"

namespace tandril::clitest {
namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;
using testsupport::TestEnvironment;
using testsupport::VPrinterMount;

void Control(const char *what) {
  const char *ctl = std::getenv("TANDRIL_TEST_PG_CTL");
  ASSERT_NE(ctl, nullptr) << "run under tests/pg/with-server";
  ASSERT_EQ(std::system((std::string(ctl) + " " + what).c_str()), 0) << what;
}

// The rows `list --json` shows, without their times: (id, model, port, type).
using Row = std::tuple<std::string, std::string, std::string, std::string>;
std::set<Row> Rows(const std::string &json) {
  static const std::regex entry(
      R"re(\{"id":(\d+),"model":"([^"]*)","port":"([^"]*)","type":"([^"]*)")re");
  std::set<Row> rows;
  for (auto it = std::sregex_iterator(json.begin(), json.end(), entry);
       it != std::sregex_iterator(); ++it) {
    rows.emplace((*it)[1], (*it)[2], (*it)[3], (*it)[4]);
  }
  return rows;
}

// This host's rows on the server, counted behind the library's back.
long ServerRows(const std::string &host) {
  PGconn *conn = PQconnectdb(std::getenv("TANDRIL_TEST_PG"));
  long count = -1;
  const char *values[] = {host.c_str()};
  PGresult *result = PQexecParams(conn, "SELECT count(*) FROM peripherals WHERE host = $1", 1,
                                  nullptr, values, nullptr, nullptr, 0);
  if (PQresultStatus(result) == PGRES_TUPLES_OK) {
    count = std::strtol(PQgetvalue(result, 0, 0), nullptr, 10);
  }
  PQclear(result);
  PQfinish(conn);
  return count;
}

// The CUPS backend as cupsd would start it for one job on tandril://LPT1, the job in file.
CliRun RunBackend(const std::string &file) {
  const std::string err = file + ".err";
  const pid_t pid = fork();
  if (pid == 0) {
    std::FILE *to = std::freopen(err.c_str(), "w", stderr);
    (void)to;
    setenv("DEVICE_URI", "tandril://LPT1", 1);
    alarm(60);
    execl(TANDRIL_CUPS_BACKEND_PATH, "tandril", "1", "user", "outage job", "1", "", file.c_str(),
          nullptr);
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  CliRun run;
  run.exit = ExitCode(status);
  run.err = ReadFile(err);
  return run;
}

class Outage : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(std::getenv("TANDRIL_TEST_PG"), nullptr) << "run under tests/pg/with-server";
    ASSERT_TRUE(printer_.ok()) << printer_.error();
    ASSERT_TRUE(SetTwoPrinters(printer_));
    env_.WriteRegistry(true, true, &printer_);
    (void)platform::AttachPortTable();  // the status request stays sent between the runs
  }
  void TearDown() override { posix::DetachPortTable(); }

  VPrinterMount printer_;
  TestEnvironment env_;
};

TEST_F(Outage, PrintingGoesOnFromThisHostsCopyWhileTheServerIsDown) {
  const CliRun found = RunCli({"--json", "discover"}, nullptr, 60);
  ASSERT_EQ(found.exit, 0) << Describe(found);
  const std::set<Row> before = Rows(RunCli({"--json", "list"}, nullptr, 60).out);
  ASSERT_EQ(before.size(), 2u) << found.out;
  const std::string id = std::get<0>(*std::find_if(
      before.begin(), before.end(), [](const Row &row) { return std::get<2>(row) == "LPT1"; }));
  const std::string host = std::getenv("TANDRIL_HOST_ID");
  ASSERT_EQ(ServerRows(host), 2);

  Control("crash");
  const std::string job = env_.dir() + "/job.prn";
  const std::string bytes = "\x1b%-12345X@PJL\r\nprinted while the server was down\f";
  WriteFile(job, bytes);

  ASSERT_TRUE(printer_.ClearReceived(0));
  const CliRun print = RunCli({"print", id, job}, nullptr, 60);
  EXPECT_EQ(print.exit, 0) << Describe(print);
  EXPECT_THAT(print.err, HasSubstr("server unreachable, using this host's copy from "));
  EXPECT_THAT(printer_.Received(0), EndsWith(bytes));
  // The same list, from the copy.
  const CliRun listed = RunCli({"--json", "list"}, nullptr, 60);
  EXPECT_EQ(listed.exit, 0) << Describe(listed);
  EXPECT_EQ(Rows(listed.out), before);

  ASSERT_TRUE(printer_.ClearReceived(0));
  const CliRun backend = RunBackend(job);
  EXPECT_EQ(backend.exit, 0) << Describe(backend);
  EXPECT_THAT(printer_.Received(0), EndsWith(bytes));

  Control("start");
  const CliRun again = RunCli({"--json", "discover"}, nullptr, 60);
  EXPECT_EQ(again.exit, 0) << Describe(again);
  EXPECT_EQ(Rows(RunCli({"--json", "list"}, nullptr, 60).out), before);
  EXPECT_EQ(ServerRows(host), 2);
}

}  // namespace
}  // namespace tandril::clitest
