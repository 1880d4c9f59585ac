// A host whose database is a server goes on printing while the server is down: discovery
// fills this host's copy of its rows, the server is stopped at once, and both the command
// and the CUPS backend (run by hand, as an administrator would) print from the copy. Back,
// the server still holds exactly the rows it had. Run under tests/pg/with-server.
#include <cups/backend.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <libpq-fe.h>

#include "platform/platform.h"
#include "ports/shared_table.h"
#include "support/child_process.h"
#include "support/cli_run.h"
#include "support/frozen_server.h"
#include "support/vprinter_mount.h"
#include "tandril/peridb_host.h"

namespace tandril::clitest {
namespace {

namespace fs = std::filesystem;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;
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

// The first column of the first row of sql (with parameters as $1, $2, ...) at location, as a
// number; -1 when it cannot be read.
long Number(const char *location, const char *sql, const std::vector<std::string> &parameters) {
  PGconn *conn = PQconnectdb(location);
  long count = -1;
  std::vector<const char *> values;
  for (const std::string &parameter : parameters) {
    values.push_back(parameter.c_str());
  }
  PGresult *result = PQexecParams(conn, sql, static_cast<int>(values.size()), nullptr,
                                  values.data(), nullptr, nullptr, 0);
  if (PQresultStatus(result) == PGRES_TUPLES_OK) {
    count = std::strtol(PQgetvalue(result, 0, 0), nullptr, 10);
  }
  PQclear(result);
  PQfinish(conn);
  return count;
}

// This host's rows on the server, counted behind the library's back.
long ServerRows(const std::string &host) {
  return Number(std::getenv("TANDRIL_TEST_PG"), "SELECT count(*) FROM peripherals WHERE host = $1",
                {host});
}

// The CUPS backend as cupsd would start it for one job on tandril://LPT1, the job in file;
// its standard error goes to file.err.
pid_t StartBackend(const std::string &file) {
  const std::string err = file + ".err";
  const pid_t pid = fork();
  if (pid == 0) {
    std::FILE *to = std::freopen(err.c_str(), "w", stderr);
    (void)to;
    // As from a shell, with nothing of this process's open, and the back and side channel
    // descriptors (3 and 4) taken, so that the job file cannot land on one of them.
    close_range(3, ~0u, 0);
    const int backChannel = open("/dev/null", O_RDWR);
    const int sideChannel = open("/dev/null", O_RDWR);
    if (backChannel != 3 || sideChannel != 4) {
      _exit(126);
    }
    setenv("DEVICE_URI", "tandril://LPT1", 1);
    alarm(60);
    execl(TANDRIL_CUPS_BACKEND_PATH, "tandril", "1", "user", "outage job", "1", "", file.c_str(),
          nullptr);
    _exit(127);
  }
  return pid;
}

CliRun WaitBackend(pid_t pid, const std::string &file) {
  int status = 0;
  waitpid(pid, &status, 0);
  CliRun run;
  run.exit = ExitCode(status);
  run.err = ReadFile(file + ".err");
  return run;
}

CliRun RunBackend(const std::string &file) {
  return WaitBackend(StartBackend(file), file);
}

// Every process of the test server: the postmaster (the first line of postmaster.pid, in the
// data folder beside the control script) and its children.
std::vector<pid_t> ServerProcesses() {
  const char *ctl = std::getenv("TANDRIL_TEST_PG_CTL");
  std::vector<pid_t> pids;
  if (ctl == nullptr) {
    return pids;
  }
  std::ifstream pidFile(fs::path(ctl).parent_path() / "data" / "postmaster.pid");
  pid_t postmaster = 0;
  pidFile >> postmaster;
  if (postmaster <= 0) {
    return pids;
  }
  pids.push_back(postmaster);
  for (const auto &entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) {
      continue;
    }
    // pid (comm) state ppid ...: the parent after the last ')'.
    const std::string stat = ReadFile(entry.path().string() + "/stat");
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos) {
      continue;
    }
    std::istringstream rest(stat.substr(close + 1));
    std::string state;
    pid_t parent = 0;
    rest >> state >> parent;
    if (parent == postmaster) {
      pids.push_back(static_cast<pid_t>(std::stol(name)));
    }
  }
  return pids;
}

class Outage : public ::testing::Test {
 protected:
  // What LPT1's printer received, once it ends with bytes or after a few seconds: the
  // virtual printer may still be taking in the end of a job whose writer has gone. The
  // backend's page counter query after a job (asked while the database answers) is left off.
  std::string ReceivedEnding(const std::string &bytes) {
    std::string received;
    for (int i = 0; i < 50; ++i) {
      received = printer_.Received(0);
      if (received.ends_with(testsupport::kJobEndQuery)) {
        received.resize(received.size() - testsupport::kJobEndQuery.size());
      }
      if (received.size() >= bytes.size() &&
          received.compare(received.size() - bytes.size(), bytes.size(), bytes) == 0) {
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return received;
  }

  void SetUp() override {
    ASSERT_NE(std::getenv("TANDRIL_TEST_PG"), nullptr) << "run under tests/pg/with-server";
    ASSERT_TRUE(printer_.ok()) << printer_.error();
    ASSERT_TRUE(SetTwoPrinters(printer_));
    env_.WriteRegistry(true, true, &printer_);
    (void)posix::AttachSharedTable();  // the status request stays sent between the runs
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
  // Discovery goes on for the printers the copy knows; a new one on LPT3 needs the server.
  ASSERT_TRUE(printer_.SetDeviceId(2, "MFG:ZQ;MDL:ZQ Heron 2;CMD:PJL;CLS:PRINTER;"));
  ASSERT_TRUE(printer_.SetPresent(2, true));
  const CliRun rescan = RunCli({"--json", "discover", "--rescan"}, nullptr, 60);
  EXPECT_EQ(rescan.exit, 1) << Describe(rescan);
  EXPECT_THAT(rescan.err, HasSubstr("copy does not know")) << Describe(rescan);
  EXPECT_EQ(Rows(rescan.out), before) << Describe(rescan);
  ASSERT_TRUE(printer_.SetPresent(2, false));

  const std::string job = env_.dir() + "/job.prn";
  const std::string bytes = "\x1b%-12345X@PJL\r\nprinted while the server was down\f";
  WriteFile(job, bytes);

  ASSERT_TRUE(printer_.ClearReceived(0));
  const CliRun print = RunCli({"print", id, job}, nullptr, 60);
  EXPECT_EQ(print.exit, 0) << Describe(print);
  EXPECT_THAT(print.err, HasSubstr("server unreachable, using this host's copy from "));
  EXPECT_THAT(ReceivedEnding(bytes), EndsWith(bytes)) << Describe(print);
  // The same list, from the copy.
  const CliRun listed = RunCli({"--json", "list"}, nullptr, 60);
  EXPECT_EQ(listed.exit, 0) << Describe(listed);
  EXPECT_EQ(Rows(listed.out), before);

  ASSERT_TRUE(printer_.ClearReceived(0));
  const CliRun backend = RunBackend(job);
  EXPECT_EQ(backend.exit, 0) << Describe(backend);
  EXPECT_THAT(ReceivedEnding(bytes), EndsWith(bytes)) << Describe(backend);

  Control("start");
  const CliRun again = RunCli({"--json", "discover"}, nullptr, 60);
  EXPECT_EQ(again.exit, 0) << Describe(again);
  EXPECT_EQ(Rows(RunCli({"--json", "list"}, nullptr, 60).out), before);
  EXPECT_EQ(ServerRows(host), 2);
}

// Whether `pid` ended within `limit`; how long it took in `took`.
bool EndsWithin(int pid, std::chrono::milliseconds limit, std::chrono::milliseconds &took) {
  const auto start = std::chrono::steady_clock::now();
  while (!testsupport::HasEnded(pid)) {
    took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 start);
    if (took > limit) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                               start);
  return true;
}

// tandril watch with the server stopped mid-session: the discovery after SIGHUP finishes
// from this host's copy within the client's deadlines, and SIGTERM ends the service within
// 2 s, one started while the server does not answer included.
TEST_F(Outage, WatchDiscoversFromTheCopyWhileTheServerIsStoppedAndStopsAtOnce) {
  const CliRun found = RunCli({"--json", "discover"}, nullptr, 60);
  ASSERT_EQ(found.exit, 0) << Describe(found);
  const std::string log = env_.dir() + "/watch.log";
  const int watch = testsupport::StartLogged({testsupport::CliPath(), "watch"}, log);
  ASSERT_GT(watch, 0);
  const auto logShows = [&log](const std::string &text, std::chrono::seconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (testsupport::FileText(log).find(text) == std::string::npos) {
      if (std::chrono::steady_clock::now() > end) {
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
  };
  ASSERT_TRUE(logShows("LPT2: ", std::chrono::seconds(30))) << testsupport::FileText(log);

  std::chrono::milliseconds took{0};
  {
    const testsupport::FrozenServer frozen(std::getenv("TANDRIL_TEST_PG"));
    ASSERT_GT(frozen.pids().size(), 1u);
    // The printer on LPT2 goes; the one on LPT1 stays, known to the copy.
    ASSERT_TRUE(printer_.SetPresent(1, false));
    const auto asked = std::chrono::steady_clock::now();
    ASSERT_EQ(kill(watch, SIGHUP), 0);
    // The client's deadline is the statement bound and a margin (7 s), and one connect bound
    // (5 s); generous for a loaded machine.
    EXPECT_TRUE(logShows("detached", std::chrono::seconds(40))) << testsupport::FileText(log);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count();
    std::printf("discovery after SIGHUP with the server stopped: %.1f s\n", seconds);
    EXPECT_THAT(testsupport::FileText(log),
                HasSubstr("server unreachable, using this host's copy from "));
    EXPECT_THAT(testsupport::FileText(log), Not(HasSubstr("discovery failed")));
    ASSERT_EQ(kill(watch, SIGTERM), 0);
    EXPECT_TRUE(EndsWithin(watch, std::chrono::milliseconds(2000), took)) << took.count();
    std::printf("stopped %lld ms after SIGTERM\n", static_cast<long long>(took.count()));

    // A service started while the server does not answer stops as soon: mid-call.
    const int late = testsupport::StartLogged({testsupport::CliPath(), "watch"}, log + ".late");
    ASSERT_GT(late, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    ASSERT_EQ(kill(late, SIGTERM), 0);
    EXPECT_TRUE(EndsWithin(late, std::chrono::milliseconds(2000), took))
        << took.count() << " ms: " << testsupport::FileText(log + ".late");
    std::printf("started with the server stopped: stopped %lld ms after SIGTERM\n",
                static_cast<long long>(took.count()));
  }
}

// A lock another session holds past the busy timeout is a fault that passes, as a server
// that is down: cupsd is told to try the job again, not to stop the queue. This host has no
// copy of its rows yet, so nothing can answer instead of the server.
TEST_F(Outage, ATimedOutServerHasTheJobRetriedNotTheQueueStopped) {
  const std::string job = env_.dir() + "/job.prn";
  WriteFile(job, "never printed");
  const char *held[] = {
      "BEGIN; LOCK TABLE tandril_schema IN ACCESS EXCLUSIVE MODE",  // while the backend opens
      "BEGIN; LOCK TABLE peripherals IN ACCESS EXCLUSIVE MODE",     // while it looks up LPT1
  };
  // The tables exist before they are locked.
  ASSERT_EQ(RunCli({"list"}, nullptr, 60).exit, 0);
  for (const char *lock : held) {
    SCOPED_TRACE(lock);
    fs::remove_all(std::getenv("TANDRIL_STATE_DIR"));
    PGconn *holder = PQconnectdb(std::getenv("TANDRIL_TEST_PG"));
    ASSERT_EQ(PQstatus(holder), CONNECTION_OK);
    PQclear(PQexec(holder, lock));
    const CliRun backend = RunBackend(job);
    PQclear(PQexec(holder, "ROLLBACK"));
    PQfinish(holder);
    EXPECT_EQ(backend.exit, CUPS_BACKEND_RETRY) << Describe(backend);
    EXPECT_THAT(backend.err, HasSubstr("lock timeout")) << Describe(backend);
  }
  EXPECT_EQ(printer_.Received(0).find("never printed"), std::string::npos);
}

// The server stops answering without going away (every process of it SIGSTOPped: the kernel
// takes connections that nothing answers, and its own timeouts cannot fire). A job that is
// connected keeps sending while its status records wait, and it and `tandril print` end
// within 2 s of SIGTERM; a job started meanwhile goes out whole from this host's copy.
TEST_F(Outage, AServerThatStopsAnsweringNeverHoldsAJobsBytesOrItsEnd) {
  const CliRun found = RunCli({"--json", "discover"}, nullptr, 60);
  ASSERT_EQ(found.exit, 0) << Describe(found);
  const std::set<Row> rows = Rows(RunCli({"--json", "list"}, nullptr, 60).out);
  const auto lpt1 = std::find_if(rows.begin(), rows.end(),
                                 [](const Row &row) { return std::get<2>(row) == "LPT1"; });
  ASSERT_NE(lpt1, rows.end()) << found.out;
  const std::string id = std::get<0>(*lpt1);
  const std::string job = env_.dir() + "/job.prn";
  const std::string bytes = "\x1b%-12345X@PJL\r\nprinted while the server hung\f";
  WriteFile(job, bytes);
  const auto arrives = [&](const std::string &part, std::chrono::milliseconds within) {
    const auto until = std::chrono::steady_clock::now() + within;
    while (printer_.Received(0).find(part) == std::string::npos) {
      if (std::chrono::steady_clock::now() > until) {
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  };

  // A job fed by a filter, connected and sending before the server stops.
  int feed[2];
  ASSERT_EQ(pipe2(feed, O_CLOEXEC), 0);
  ASSERT_TRUE(printer_.ClearReceived(0));
  const std::string fed = env_.dir() + "/fed";
  const pid_t filterJob = fork();
  if (filterJob == 0) {
    dup2(feed[0], STDIN_FILENO);
    std::FILE *to = std::freopen((fed + ".err").c_str(), "w", stderr);
    (void)to;
    close_range(3, ~0u, 0);
    if (open("/dev/null", O_RDWR) != 3 || open("/dev/null", O_RDWR) != 4) {
      _exit(126);
    }
    setenv("DEVICE_URI", "tandril://LPT1", 1);
    alarm(60);
    execl(TANDRIL_CUPS_BACKEND_PATH, "tandril", "2", "user", "fed job", "1", "", nullptr);
    _exit(127);
  }
  close(feed[0]);
  const auto feedIn = [&](const std::string &part) {
    return write(feed[1], part.data(), part.size()) == static_cast<ssize_t>(part.size());
  };
  ASSERT_TRUE(feedIn("first part;"));
  ASSERT_TRUE(arrives("first part;", std::chrono::seconds(10))) << ReadFile(fed + ".err");

  const std::vector<pid_t> server = ServerProcesses();
  ASSERT_GE(server.size(), 2u) << "no postmaster and children found";
  struct Resumed {
    const std::vector<pid_t> &pids;
    ~Resumed() {
      for (const pid_t pid : pids) {
        kill(pid, SIGCONT);
      }
    }
  } resumed{server};
  for (const pid_t pid : server) {
    ASSERT_EQ(kill(pid, SIGSTOP), 0);
  }
  // The printer answers a status query in the job: a record for a server that hangs (its
  // client deadline is 7 s). The job's next bytes go out all the same.
  ASSERT_TRUE(feedIn("\x1b%-12345X@PJL INFO STATUS\r\nsecond part;"));
  ASSERT_TRUE(arrives("second part;", std::chrono::seconds(2))) << ReadFile(fed + ".err");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the answer is read
  ASSERT_TRUE(feedIn("third part;"));
  EXPECT_TRUE(arrives("third part;", std::chrono::seconds(2))) << ReadFile(fed + ".err");

  const auto endsWithin = [](pid_t pid) {
    const auto sent = std::chrono::steady_clock::now();
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    return std::make_pair(std::chrono::steady_clock::now() - sent, ExitCode(status));
  };
  const auto [jobTook, jobExit] = endsWithin(filterJob);
  close(feed[1]);
  EXPECT_LT(jobTook, std::chrono::seconds(2)) << ReadFile(fed + ".err");
  EXPECT_EQ(jobExit, CUPS_BACKEND_RETRY) << ReadFile(fed + ".err");

  // tandril print, waiting for the server at its start.
  const pid_t print = fork();
  if (print == 0) {
    ExecCli({"print", id, job}, 60);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const auto [printTook, printExit] = endsWithin(print);
  EXPECT_LT(printTook, std::chrono::seconds(2));
  EXPECT_EQ(printExit, 128 + SIGTERM);

  // Started meanwhile, a job waits for the server a bounded time and prints from the copy.
  ASSERT_TRUE(printer_.ClearReceived(0));
  const auto start = std::chrono::steady_clock::now();
  const CliRun backend = RunBackend(job);
  EXPECT_EQ(backend.exit, 0) << Describe(backend);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
  EXPECT_THAT(ReceivedEnding(bytes), EndsWith(bytes)) << Describe(backend);
}

// Both servers in one location: the primary is killed in the middle of registrations, the
// standby promoted, and registrations and prints go on there. Run under
// tests/pg/with-server --standby.
class Failover : public Outage {
 protected:
  void SetUp() override {
    Outage::SetUp();
    ASSERT_NE(std::getenv("TANDRIL_TEST_PG_FAILOVER"), nullptr)
        << "run under tests/pg/with-server --standby";
    uri_ = std::getenv("TANDRIL_TEST_PG_FAILOVER");
    keyValues_ = std::getenv("TANDRIL_TEST_PG_FAILOVER_KV");
    setenv("TANDRIL_DB", uri_.c_str(), 1);
  }
  std::string uri_;
  std::string keyValues_;
};

// What a registration in the middle of the failover got: its name, and when it returned.
struct Registered {
  std::string name;
  PeripheralId id;
  std::chrono::steady_clock::time_point at;
};

TEST_F(Failover, RegistrationsAndPrintsGoOnOnThePromotedStandby) {
  // Both forms of the location work and show no password.
  for (const std::string &location : {uri_, keyValues_}) {
    SCOPED_TRACE(location);
    ASSERT_EQ(DBOpen(location.c_str()), DB_OK) << DBLastError();
    const std::string shown = DBPath();
    const std::string password = std::getenv("TANDRIL_TEST_PG_TCP");
    EXPECT_EQ(shown.find(password.substr(password.find(':', 13) + 1, 8)), std::string::npos)
        << shown;
    EXPECT_THAT(shown, HasSubstr(location == uri_ ? "tandril_test:***@" : "port="));
  }
  const CliRun found = RunCli({"--json", "discover"}, nullptr, 60);
  ASSERT_EQ(found.exit, 0) << Describe(found);
  const std::set<Row> before = Rows(RunCli({"--json", "list"}, nullptr, 60).out);
  ASSERT_EQ(before.size(), 2u) << found.out;
  const std::string printerId = std::get<0>(*std::find_if(
      before.begin(), before.end(), [](const Row &row) { return std::get<2>(row) == "LPT1"; }));

  // Registrations, one after the other, each tried again until it is made.
  ASSERT_EQ(DBOpen(uri_.c_str()), DB_OK) << DBLastError();
  std::vector<Registered> made;
  std::atomic<bool> stop{false};
  std::atomic<int> count{0};
  std::thread registrar([&] {
    for (int i = 0; !stop; ++i) {
      const std::string name = "Failover model " + std::to_string(i);
      PeripheralId id = 0;
      while (!stop && (id = DBAddEntry(0, name.c_str(), "LPT3", "Tandril")) == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      if (id != 0) {
        made.push_back({name, id, std::chrono::steady_clock::now()});
        ++count;
      }
    }
  });
  // Bounded by the clock, beyond the 60 s the first registration after the kill may take
  // on a busy machine (below), so that a slow failover fails on its figure, not here.
  const auto waitFor = [&](int n) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (count < n && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  };
  waitFor(20);
  const int beforeCrash = count;
  Control("crash");
  const auto killed = std::chrono::steady_clock::now();
  Control("promote");
  waitFor(beforeCrash + 20);
  stop = true;
  registrar.join();

  ASSERT_GE(count, beforeCrash + 20) << DBLastError();
  const auto first =
      std::find_if(made.begin(), made.end(), [&](const Registered &r) { return r.at > killed; });
  ASSERT_NE(first, made.end());
  const double seconds = std::chrono::duration<double>(first->at - killed).count();
  RecordProperty("seconds_to_first_registration_after_the_kill", std::to_string(seconds));
  std::printf("first registration on the promoted standby %.2f s after the primary was killed\n",
              seconds);
  // The bounds are 5 s to connect and 10 s for a dead link; generous for a busy machine.
  EXPECT_LT(seconds, 60.0);
  std::set<PeripheralId> ids;
  for (const Registered &r : made) {
    EXPECT_TRUE(ids.insert(r.id).second) << r.id << " handed out twice";
    // Every acknowledged registration is on the new primary, under its identifier.
    EXPECT_EQ(Number(std::getenv("TANDRIL_TEST_PG_STANDBY"),
                     "SELECT count(*) FROM peripherals WHERE id = $1::bigint"
                     " AND name = convert_to($2, 'UTF8')",
                     {std::to_string(r.id), r.name}),
              1)
        << r.name << " (" << r.id << ") is not on the promoted standby";
  }

  // The command and the backend print on the promoted standby.
  const std::string job = env_.dir() + "/job.prn";
  const std::string bytes = "\x1b%-12345X@PJL\r\nprinted after the failover\f";
  WriteFile(job, bytes);
  ASSERT_TRUE(printer_.ClearReceived(0));
  const CliRun print = RunCli({"print", printerId, job}, nullptr, 60);
  EXPECT_EQ(print.exit, 0) << Describe(print);
  EXPECT_THAT(ReceivedEnding(bytes), EndsWith(bytes)) << Describe(print);
  ASSERT_TRUE(printer_.ClearReceived(0));
  const CliRun backend = RunBackend(job);
  EXPECT_EQ(backend.exit, 0) << Describe(backend);
  EXPECT_THAT(ReceivedEnding(bytes), EndsWith(bytes)) << Describe(backend);
  EXPECT_EQ(Rows(RunCli({"--json", "list"}, nullptr, 60).out).size(), 2 + made.size());

  // db copy reads the key=value form of the same location.
  const std::string copy = env_.dir() + "/copy.db";
  const CliRun copied = RunCli({"db", "copy", keyValues_, copy}, nullptr, 60);
  EXPECT_EQ(copied.exit, 0) << Describe(copied);
  EXPECT_THAT(copied.out, HasSubstr("copied " + std::to_string(2 + made.size())));
  EXPECT_THAT(copied.out, Not(HasSubstr("tandril_test:")));
}

}  // namespace
}  // namespace tandril::clitest
