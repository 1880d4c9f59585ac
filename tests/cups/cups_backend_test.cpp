// The backend end to end: a private cupsd runs it (as lp) against tandril-vprinter.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <thread>

#include "port/status_request.h"
#include "ports/printer_marker_mib.h"
#include "support/cli_run.h"
#include "support/cups_server.h"
#include "support/snmpd_agent.h"
#include "support/vprinter_mount.h"
#include "tandril/peridb_host.h"

#include "job_bytes.h"

namespace tandril::cupstest {
namespace {

using ::testing::HasSubstr;
using testsupport::TestEnvironment;
using testsupport::VPrinterMount;
using Clock = std::chrono::steady_clock;

// A listed model on LPT1 (it gets the status request), an unlisted one on LPT2.
constexpr std::string_view kListedId = "MFG:ZQ;MDL:ZQ Marlin;CMD:PJL,PCL;CLS:PRINTER;";
constexpr std::string_view kUnlistedId = "MFG:Kestrel;MDL:Fieldjet 3;CMD:PJL;CLS:PRINTER;";
// In seconds. It has to cover the 10 s or so cupsd takes to look at a held job again, plus the
// printing itself.
constexpr double kJobWait = 60;
constexpr auto kPoll = std::chrono::milliseconds(20);

// The condition is tried at least once, even with zero seconds, and once more after the last
// sleep, so something that came true during that sleep still counts. The time can overrun by one
// poll and by however long the condition itself takes.
template <typename Condition>
bool WaitFor(Condition condition, double seconds) {
  const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                           std::chrono::duration<double>(seconds));
  while (!condition()) {
    if (Clock::now() >= deadline) {
      return false;
    }
    std::this_thread::sleep_for(kPoll);
  }
  return true;
}

// Splitting on white space lets the tests compare whole reasons in no particular order; a plain
// text search would also match a reason that merely contains the one looked for.
std::set<std::string> Words(const std::string &text) {
  std::istringstream in(text);
  std::set<std::string> words;
  for (std::string word; in >> word;) {
    words.insert(word);
  }
  return words;
}

// A virtual printer, settings and a database the user lp can reach, and a cupsd that hands
// them to the backend.
class CupsBackend : public ::testing::Test {
 protected:
  void Start(VPrinterMount::Access access = VPrinterMount::Access::kEveryone,
             std::map<std::string, std::string> extra = {}) {
    printer_ = std::make_unique<VPrinterMount>(access, listen_);
    ASSERT_TRUE(printer_->ok()) << printer_->error();
    ASSERT_TRUE(printer_->SetDeviceId(0, kListedId));
    ASSERT_TRUE(printer_->SetDeviceId(1, kUnlistedId));
    ASSERT_TRUE(printer_->SetPresent(2, false));
    env_ = std::make_unique<TestEnvironment>();
    const passwd *lp = getpwnam("lp");
    ASSERT_NE(lp, nullptr) << "no user lp";
    ASSERT_EQ(chmod(env_->dir().c_str(), 0755), 0);
    ASSERT_EQ(chown(env_->dir().c_str(), lp->pw_uid, lp->pw_gid), 0);
    env_->WriteRegistry(true, false, printer_.get());
    // A test may name a database or settings of its own.
    extra.try_emplace("TANDRIL_REGISTRY", env_->registryPath());
    extra.try_emplace("TANDRIL_DB", env_->dbPath());
    extra.try_emplace("TANDRIL_SHM_NAME", env_->shmName());
    cupsd_ = std::make_unique<CupsServer>(extra);
    ASSERT_TRUE(cupsd_->ok()) << cupsd_->error();
  }

  void TearDown() override {
    if (cupsd_ != nullptr) {
      EXPECT_EQ(cupsd_->SanitizerReports(), "");
      if (HasFailure()) {
        // What the jobs and the backend said; the rest of the debug log is noise here.
        std::cerr << "--- cupsd error log, jobs and backends ---\n"
                  << cupsd_->ErrorLogLines({"[Job ", "backend"});
      }
    }
    cupsd_.reset();
    env_.reset();
    printer_.reset();
  }

  void AddQueue(const std::string &name, const std::string &uri) {
    const CommandResult added =
        cupsd_->Client({"lpadmin", "-p", name, "-E", "-v", uri, "-m", "raw"});
    ASSERT_EQ(added.status, 0) << added.output;
  }

  // Writes `bytes` to a file and submits it; returns the job id.
  std::string Submit(const std::string &queue, const std::string &bytes,
                     std::vector<std::string> options = {}) {
    // The running number gives each job of a test its own file, so a later submission cannot
    // overwrite an earlier one.
    const std::string file = cupsd_->dir() + "/job-" + std::to_string(files_++);
    std::ofstream(file, std::ios::binary) << bytes;
    std::vector<std::string> argv{"lp", "-d", queue};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back(file);
    const CommandResult submitted = cupsd_->Client(argv);
    const std::string id = CupsServer::JobIdFrom(submitted.output);
    // EXPECT and not ASSERT, because ASSERT can only be used in a function returning void.
    EXPECT_FALSE(id.empty()) << submitted.output;
    return id;
  }

  // A control file's value, without its line end.
  std::string Ctl(int index, std::string_view file) const {
    std::string text = printer_->ReadCtl(index, file);
    while (!text.empty() && text.back() == '\n') {
      text.pop_back();
    }
    return text;
  }

  std::uint64_t ReceivedTotal(int index) const {
    const std::string text = Ctl(index, "received_total");
    // Empty text counts as nothing received; std::stoull would throw on it and end a test that is
    // merely polling.
    return text.empty() ? 0 : std::stoull(text);
  }

  std::unique_ptr<VPrinterMount> printer_;
  std::unique_ptr<TestEnvironment> env_;
  std::unique_ptr<CupsServer> cupsd_;
  int files_ = 0;
  std::string listen_;  // "ADDR:PORT": lp0 is served on TCP too
};

TEST_F(CupsBackend, ListsThePrintersTheModuleFindsWithMakeModelAndDeviceId) {
  Start();
  const CommandResult listed = cupsd_->Client({"lpinfo", "-l", "-v"});
  ASSERT_EQ(listed.status, 0) << listed.output;
  EXPECT_THAT(listed.output, HasSubstr("uri = tandril://LPT1\n        class = direct\n"
                                       "        info = ZQ Marlin (LPT1)\n"
                                       "        make-and-model = ZQ Marlin\n"
                                       "        device-id = " +
                                       std::string(kListedId) + "\n"));
  EXPECT_THAT(listed.output, HasSubstr("uri = tandril://LPT2\n        class = direct\n"
                                       "        info = Kestrel Fieldjet 3 (LPT2)\n"
                                       "        make-and-model = Kestrel Fieldjet 3\n"
                                       "        device-id = " +
                                       std::string(kUnlistedId) + "\n"));
  EXPECT_THAT(listed.output, Not(HasSubstr("tandril://LPT3")));
}

TEST_F(CupsBackend, APrinterBusyWithAJobStaysListedWithADeviceIdFromItsModel) {
  Start();
  AddQueue("raw1", "tandril://LPT1");
  ASSERT_TRUE(printer_->SetWriteMode(0, "limit 1000"));
  const std::string id = Submit("raw1", JobBytes(8192, 9));
  // Waits until the printer has taken its 1000 bytes. The job has 8192, so from here on it is
  // stuck partway and keeps the port open during the listing.
  ASSERT_TRUE(WaitFor([&] { return ReceivedTotal(0) >= 1000; }, 30));
  // The job holds the port: its driver cannot be asked, the database still knows the model.
  const CommandResult listed = cupsd_->Client({"lpinfo", "-l", "-v"});
  // This ID has no MFG and no PCL, unlike the one the printer itself would answer with, which
  // shows that it was built from the stored model.
  EXPECT_THAT(listed.output, HasSubstr("uri = tandril://LPT1\n        class = direct\n"
                                       "        info = ZQ Marlin (LPT1)\n"
                                       "        make-and-model = ZQ Marlin\n"
                                       "        device-id = MDL:ZQ Marlin;CMD:PJL;CLS:PRINTER;\n"));
  // Lets the held job run to its end.
  ASSERT_TRUE(printer_->SetWriteMode(0, "all"));
  EXPECT_TRUE(cupsd_->WaitCompleted(id, kJobWait));
}

TEST_F(CupsBackend, SaysSoWhenItMayNotOpenThePrinters) {
  // Mounted for root alone: the backend, running as lp, cannot reach the devices.
  Start(VPrinterMount::Access::kOwner);
  const CommandResult listed = cupsd_->Client({"lpinfo", "-v"});
  EXPECT_THAT(listed.output, Not(HasSubstr("tandril://")));
  EXPECT_THAT(cupsd_->ErrorLog(),
              HasSubstr("LPT1: permission denied on " + printer_->DevicePath(0) +
                        "; the backend runs as user lp"));
}

TEST_F(CupsBackend, SaysSoWhenItMayNotReadTheSettingsOrTheDatabase) {
  Start();
  // Root's alone: the backend, running as lp, cannot read the settings file.
  ASSERT_EQ(chmod(env_->registryPath().c_str(), 0600), 0);
  EXPECT_THAT(cupsd_->Client({"lpinfo", "-v"}).output, Not(HasSubstr("tandril://")));
  EXPECT_THAT(cupsd_->ErrorLog(), HasSubstr("cannot read the settings file " +
                                            env_->registryPath() + ": Permission denied"));
  // A database directory lp may not write, with no WAL beside the file (a job leaves its
  // WAL and index there; without them, they must be made): no database, and the log says
  // which.
  ASSERT_EQ(chmod(env_->registryPath().c_str(), 0644), 0);
  ASSERT_EQ(chown(env_->dir().c_str(), 0, 0), 0);
  std::remove((env_->dbPath() + "-wal").c_str());
  std::remove((env_->dbPath() + "-shm").c_str());
  EXPECT_THAT(cupsd_->Client({"lpinfo", "-v"}).output, Not(HasSubstr("tandril://")));
  EXPECT_THAT(cupsd_->ErrorLog(),
              ::testing::ContainsRegex("cannot open the database[^\n]*" + env_->dbPath()));
}

TEST_F(CupsBackend, JobsArriveByteForByteAfterTheStatusRequestWithTheirCopies) {
  Start();
  AddQueue("raw1", "tandril://LPT1");
  struct Case {
    const char *what;
    std::size_t size;
    int copies;
  };
  for (const Case &c : {Case{"1 MiB", 1 << 20, 1}, Case{"3 copies", 10000, 3}}) {
    ASSERT_TRUE(printer_->ClearReceived(0));
    const std::string job = JobBytes(c.size, static_cast<unsigned>(c.size));
    const std::string id = Submit("raw1", job, {"-n", std::to_string(c.copies)});
    ASSERT_TRUE(cupsd_->WaitCompleted(id, kJobWait)) << c.what;
    std::string expected(kStatusRequest);
    for (int i = 0; i < c.copies; ++i) {
      expected += job;
    }
    expected += testsupport::kJobEndQuery;  // once, after the last copy
    const std::string received = printer_->Received(0);
    EXPECT_EQ(received.size(), expected.size()) << c.what;
    EXPECT_TRUE(received == expected) << c.what;
  }
}

TEST_F(CupsBackend, ANetworkPrinterOnAPortPrintsThroughItsQueue) {
  listen_ = "127.0.0.1:0";
  Start();
  // LPT1 is the printer on the network; its agent is missing (nothing on port 1), so the
  // value gives its device ID.
  env_->WriteRegistry(true, false,
                      {"socket://127.0.0.1:" + std::to_string(printer_->listenPort()) +
                           "?id=" + std::string(kListedId),
                       "", ""},
                      "\n[HKEY_LOCAL_MACHINE\\Software\\Tandril\\Network]\n"
                      "\"SnmpPort\"=dword:00000001\n");
  const CommandResult listed = cupsd_->Client({"lpinfo", "-v"});
  EXPECT_THAT(listed.output, HasSubstr("direct tandril://LPT1")) << listed.output;
  AddQueue("net1", "tandril://LPT1");
  ASSERT_TRUE(printer_->ClearReceived(0));
  const std::string job = JobBytes(1 << 20, 36);
  const std::string id = Submit("net1", job);
  ASSERT_TRUE(cupsd_->WaitCompleted(id, kJobWait));
  // The end-of-job page count is asked of the printer's agent, never over the raw port.
  const std::string expected = std::string(kStatusRequest) + job;
  const std::string received = printer_->Received(0);
  EXPECT_EQ(received.size(), expected.size());
  EXPECT_TRUE(received == expected);
}

TEST_F(CupsBackend, ANetworkPrintersJobEndsWithItsAgentsPageCount) {
  listen_ = "127.0.0.1:0";
  Start();
  // The agent serves the printer's own count of the pages it was sent.
  testsupport::SnmpdAgent snmpd;
  ASSERT_TRUE(snmpd.ok()) << snmpd.error();
  ASSERT_TRUE(printer_->WriteCtl(0, "pagecount", "700"));
  snmp::Oid unit = snmp::kMarkerCounterUnitColumn;
  snmp::Oid count = snmp::kMarkerLifeCountColumn;
  for (snmp::Oid *oid : {&unit, &count}) {
    oid->insert(oid->end(), {1, 1});
  }
  snmpd.SetPrinterMib(
      {{unit, "integer", "7"}, {count, "counter", "@" + printer_->CtlPath(0, "pagecount")}});
  char port[9];
  std::snprintf(port, sizeof port, "%08x", snmpd.port());
  env_->WriteRegistry(true, false,
                      {"socket://127.0.0.1:" + std::to_string(printer_->listenPort()) +
                           "?id=" + std::string(kListedId),
                       "", ""},
                      "\n[HKEY_LOCAL_MACHINE\\Software\\Tandril\\Network]\n"
                      "\"SnmpPort\"=dword:" +
                          std::string(port) + "\n");
  AddQueue("net1", "tandril://LPT1");
  ASSERT_TRUE(printer_->ClearReceived(0));
  const std::string id = Submit("net1", "one\ftwo\fthree\f");
  ASSERT_TRUE(cupsd_->WaitCompleted(id, kJobWait));
  EXPECT_EQ(printer_->Received(0), std::string(kStatusRequest) + "one\ftwo\fthree\f");
  ASSERT_EQ(DBOpen(env_->dbPath().c_str()), DB_OK) << DBLastError();
  PeripheralRecord record{};
  uint32_t total = 0;
  ASSERT_EQ(DBListRecords(&record, 1, &total), DB_OK) << DBLastError();
  CounterReading readings[4];
  ASSERT_EQ(DBCounterHistory(record.id, readings, 4, &total), DB_OK) << DBLastError();
  DBClose();
  ASSERT_EQ(total, 1u);
  EXPECT_EQ(readings[0].pages, 703u);  // counted by the agent once the job was out
}

TEST_F(CupsBackend, AStalledPrinterIsReportedAndWaitedForAndLosesNothing) {
  Start(VPrinterMount::Access::kEveryone, {{"TANDRIL_STALL_SECONDS", "1"}});
  AddQueue("raw1", "tandril://LPT1");
  ASSERT_TRUE(printer_->SetWriteMode(0, "limit 20000"));
  const std::string job = JobBytes(64 * 1024, 7);
  const std::string id = Submit("raw1", job);
  ASSERT_TRUE(
      WaitFor([&] { return Words(cupsd_->Alerts("raw1")).count("offline-report") > 0; }, 30))
      << cupsd_->Alerts("raw1");
  EXPECT_TRUE(cupsd_->JobPending(id));
  EXPECT_THAT(cupsd_->ErrorLog(), HasSubstr("has taken nothing for 1 s; waiting for it"));
  ASSERT_TRUE(printer_->SetWriteMode(0, "all"));
  ASSERT_TRUE(cupsd_->WaitCompleted(id, kJobWait));
  EXPECT_TRUE(printer_->Received(0) ==
              std::string(kStatusRequest) + job + std::string(testsupport::kJobEndQuery));
  EXPECT_EQ(Words(cupsd_->Alerts("raw1")).count("offline-report"), 0u) << cupsd_->Alerts("raw1");
}

// A port a CUPS job holds is named by that job wherever the command says why it cannot have it.
TEST_F(CupsBackend, APortHeldByAJobIsNamedByTheJobAndItsUser) {
  Start(VPrinterMount::Access::kEveryone, {{"TANDRIL_STALL_SECONDS", "1"}});
  AddQueue("raw1", "tandril://LPT1");
  ASSERT_TRUE(printer_->SetWriteMode(0, "stall"));
  const std::string id = Submit("raw1", JobBytes(8 * 1024, 3));
  ASSERT_TRUE(
      WaitFor([&] { return Words(cupsd_->Alerts("raw1")).count("offline-report") > 0; }, 30))
      << cupsd_->Alerts("raw1");
  const std::string job = id.substr(id.rfind('-') + 1);
  const std::string held = "held by the CUPS job " + job + " (pid ";

  const clitest::CliRun all = clitest::RunCli({"status", "--timeout", "1"});
  EXPECT_EQ(all.exit, 0) << clitest::Describe(all);
  EXPECT_THAT(all.out, ::testing::ContainsRegex("LPT1 +held by the CUPS job " + job +
                                                " \\(pid [0-9]+, user lp\\) "))
      << clitest::Describe(all);
  const std::string file = cupsd_->dir() + "/by-hand.prn";
  std::ofstream(file) << "by hand";
  const clitest::CliRun print = clitest::RunCli({"print", "1", file});
  EXPECT_EQ(print.exit, 1) << clitest::Describe(print);
  clitest::ExpectOneErrorLine(print, "print");
  EXPECT_THAT(print.err, HasSubstr(printer_->DevicePath(0) + " is busy: " + held))
      << clitest::Describe(print);
  EXPECT_THAT(print.err, HasSubstr(", user lp)")) << clitest::Describe(print);
  ASSERT_TRUE(printer_->SetWriteMode(0, "all"));
  EXPECT_TRUE(cupsd_->WaitCompleted(id, kJobWait));
}

TEST_F(CupsBackend, APrinterUnpluggedMidJobGetsTheJobAgainLater) {
  // cupsd looks at held jobs every 10 s or so: the retry comes that much later.
  Start();
  AddQueue("raw1", "tandril://LPT1");
  ASSERT_TRUE(printer_->SetWriteMode(0, "limit 30000"));
  const std::string job = JobBytes(200 * 1024, 11);
  const std::string id = Submit("raw1", job);
  ASSERT_TRUE(WaitFor([&] { return ReceivedTotal(0) >= 30000; }, 30));
  ASSERT_TRUE(printer_->SetPresent(0, false));
  ASSERT_TRUE(WaitFor(
      [&] { return cupsd_->ErrorLog().find("the job will be retried") != std::string::npos; }, 30));
  EXPECT_TRUE(cupsd_->JobPending(id)) << "a job whose printer went away is not done";

  ASSERT_TRUE(printer_->SetWriteMode(0, "all"));
  ASSERT_TRUE(printer_->ClearReceived(0));
  ASSERT_TRUE(printer_->SetPresent(0, true));
  ASSERT_TRUE(cupsd_->WaitCompleted(id, kJobWait));
  EXPECT_TRUE(printer_->Received(0) ==
              std::string(kStatusRequest) + job + std::string(testsupport::kJobEndQuery));
}

TEST_F(CupsBackend, CancelMidJobFreesThePortWithinASecond) {
  Start();
  AddQueue("raw1", "tandril://LPT1");
  ASSERT_TRUE(printer_->SetWriteMode(0, "limit 5000"));
  const std::string id = Submit("raw1", JobBytes(100 * 1024, 3));
  ASSERT_TRUE(WaitFor([&] { return ReceivedTotal(0) >= 5000; }, 30));
  // Makes sure the port really is held before the cancel; otherwise the wait for "0" below could
  // succeed at once and prove nothing.
  ASSERT_EQ(Ctl(0, "open"), "1");
  const CommandResult cancelled = cupsd_->Client({"cancel", id});
  ASSERT_EQ(cancelled.status, 0) << cancelled.output;
  const auto start = Clock::now();
  // The wait allows 10 s although the limit is one, so a slow release is reported as too slow and
  // not as one that never came.
  ASSERT_TRUE(WaitFor([&] { return Ctl(0, "open") == "0"; }, 10));
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(1));
  EXPECT_FALSE(cupsd_->JobPending(id));
}

TEST_F(CupsBackend, AFilterGetsTheDeviceIdAndTheBackChannelThroughTheBackend) {
  Start();
  const CommandResult added = cupsd_->Client(
      {"lpadmin", "-p", "probe", "-E", "-v", "tandril://LPT1", "-P", TANDRIL_CUPS_PPD_PATH});
  ASSERT_EQ(added.status, 0) << added.output;
  const std::string id =
      Submit("probe", "hello through a filter\n", {"-o", "document-format=text/plain"});
  ASSERT_TRUE(cupsd_->WaitCompleted(id, kJobWait));
  const std::string received = printer_->Received(0);
  EXPECT_THAT(received, HasSubstr("DEVICE-ID=ok:" + std::string(kListedId) + "\n"));
  EXPECT_THAT(received, HasSubstr("BIDI=ok:1\n"));
  EXPECT_THAT(received, HasSubstr("CONNECTED=ok:1\n"));
  EXPECT_THAT(received, HasSubstr("STATE=ok:1\n"));  // online, nothing wrong
  EXPECT_THAT(received, HasSubstr("SOFT-RESET=not-implemented\n"));
  EXPECT_THAT(received, HasSubstr("BACK-ECHO=yes\n"));
  EXPECT_THAT(received, HasSubstr("DRAIN=ok\n"));
  EXPECT_THAT(received, ::testing::EndsWith("hello through a filter\n" +
                                            std::string(testsupport::kJobEndQuery)));
}

TEST_F(CupsBackend, ThePrintersPjlStatusShowsAsPrinterStateReasons) {
  Start();
  AddQueue("raw1", "tandril://LPT1");
  const std::set<std::string> ours = {"offline-report", "media-empty-error", "door-open",
                                      "toner-low", "media-jam-error"};
  // cupsd may show reasons of its own next to these, so the comparison keeps to the five this test
  // deals with.
  auto shownOfOurs = [&] {
    std::set<std::string> shown;
    for (const std::string &word : Words(cupsd_->Alerts("raw1"))) {
      if (ours.count(word) > 0) {
        shown.insert(word);
      }
    }
    return shown;
  };

  // While a job runs, all that the status says shows (the printer here takes the status
  // request and a little more, then nothing until it is told to go on).
  ASSERT_TRUE(printer_->SetStatus(0, "41201 FALSE LOAD TRAY 2"));
  ASSERT_TRUE(printer_->SetWriteMode(0, "limit 100"));
  const std::string held = Submit("raw1", JobBytes(4096, 5));
  const std::set<std::string> paperOut = {"media-empty-error", "offline-report"};
  // Compared as a set, so the wait goes on until both reasons show together and no other of the
  // five does.
  EXPECT_TRUE(WaitFor([&] { return shownOfOurs() == paperOut; }, 30)) << cupsd_->Alerts("raw1");
  ASSERT_TRUE(printer_->SetWriteMode(0, "all"));
  ASSERT_TRUE(cupsd_->WaitCompleted(held, kJobWait));

  // Once a job ends, cupsd itself drops offline-report; the rest stays until the next job
  // finds the printer's status changed.
  struct Case {
    const char *status;
    std::set<std::string> reasons;
  };
  // The rows run on one queue and build on each other. As the sets must match exactly, each row
  // also shows that the reason before it was withdrawn: door-open has to be gone when the jam
  // appears, and READY has to leave nothing.
  const Case cases[] = {
      {"40021 FALSE PRINTER OPEN", {"door-open"}},
      {"42101 FALSE PAPER JAM", {"media-jam-error"}},
      {"10006 TRUE TONER LOW", {"toner-low"}},
      {"41201 FALSE LOAD TRAY 2", {"media-empty-error"}},
      {"10001 TRUE READY", {}},
  };
  for (const Case &c : cases) {
    ASSERT_TRUE(printer_->SetStatus(0, c.status));
    const std::string id = Submit("raw1", "a page\f");
    ASSERT_TRUE(cupsd_->WaitCompleted(id, kJobWait)) << c.status;
    EXPECT_EQ(shownOfOurs(), c.reasons) << c.status << ": " << cupsd_->Alerts("raw1");
  }

  // Each status the backend saw went into the printer's history, held by its job.
  ASSERT_EQ(DBOpen(env_->dbPath().c_str()), DB_OK) << DBLastError();
  PeripheralRecord records[4];
  uint32_t total = 0;
  ASSERT_EQ(DBListRecords(records, 4, &total), DB_OK) << DBLastError();
  PeripheralId lpt1 = 0;
  // The total may be larger than the array, so the loop is bounded by both. The id stays 0 if no
  // record is on LPT1.
  for (uint32_t i = 0; i < total && i < 4; ++i) {
    lpt1 = std::string(records[i].port) == "LPT1" ? records[i].id : lpt1;
  }
  std::vector<StatusRecord> history(64);
  ASSERT_EQ(DBStatusHistory(lpt1, history.data(), 64, &total), DB_OK) << DBLastError();
  DBClose();
  // Cuts off the entries that were not filled in, which would otherwise add a code of 0 to the set
  // below.
  history.resize(std::min<uint32_t>(total, 64));
  std::set<uint32_t> codes;
  for (const StatusRecord &record : history) {
    codes.insert(record.code);
    EXPECT_THAT(record.heldBy, ::testing::StartsWith("cups job "));
  }
  // A set, because 41201 was reported for two jobs. The codes are the ones from the table above,
  // with the held job's among them.
  EXPECT_EQ(codes, (std::set<uint32_t>{10001, 10006, 40021, 41201, 42101}));
}

// The printer says READY as it takes the rest of a job it had stalled for paper: that answer
// is read before the job ends, so the idle queue does not keep the paper-out alert.
TEST_F(CupsBackend, AReadyAnswerAsAStalledJobEndsClearsItsAlert) {
  Start(VPrinterMount::Access::kEveryone, {{"TANDRIL_STALL_SECONDS", "1"}});
  AddQueue("raw1", "tandril://LPT1");
  ASSERT_TRUE(printer_->SetStatus(0, "41201 FALSE LOAD TRAY 2"));
  ASSERT_TRUE(printer_->SetWriteMode(0, "limit 100"));
  const std::string id = Submit("raw1", JobBytes(4096, 9));
  ASSERT_TRUE(
      WaitFor([&] { return Words(cupsd_->Alerts("raw1")).count("media-empty-error") > 0; }, 30))
      << cupsd_->Alerts("raw1");
  // Paper in: the printer says so and takes everything at once.
  ASSERT_TRUE(printer_->SetStatus(0, "10001 TRUE READY"));
  ASSERT_TRUE(printer_->SetWriteMode(0, "all"));
  ASSERT_TRUE(cupsd_->WaitCompleted(id, kJobWait));
  EXPECT_EQ(Words(cupsd_->Alerts("raw1")).count("media-empty-error"), 0u) << cupsd_->Alerts("raw1");
}

TEST_F(CupsBackend, APrintersLongDisplayTextCannotSpeakForTheBackend) {
  // cupsd reads at most 2047 bytes as one message and takes the rest of a longer line as a
  // message of its own: what the printer displays must never reach that far.
  Start();
  AddQueue("raw2", "tandril://LPT2");
  const std::string lead = "INFO: LPT2: ";
  // The lead is 12 bytes, so 2035 times 'A' fill the message up to byte 2047. Passed on
  // unshortened, "STATE:" would then begin exactly where cupsd starts its next message and would
  // be obeyed as one.
  const std::string display = std::string(2047 - lead.size(), 'A') + "STATE: +media-jam-error";
  ASSERT_TRUE(printer_->QueueBackchannel(
      1, "@PJL USTATUS DEVICE\r\nCODE=10001\r\nDISPLAY=\"" + display + "\"\r\nONLINE=TRUE\r\n\f"));
  const std::string id = Submit("raw2", "a page\f");
  ASSERT_TRUE(cupsd_->WaitCompleted(id, kJobWait));
  EXPECT_EQ(Words(cupsd_->Alerts("raw2")).count("media-jam-error"), 0u) << cupsd_->Alerts("raw2");
  // Shows that the display text was read and logged; without this, the missing reason could simply
  // mean that the backend never saw it.
  EXPECT_THAT(cupsd_->ErrorLog(), HasSubstr("LPT2: AAAA"));
}

TEST_F(CupsBackend, ADatabaseServerThatIsDownHasTheJobRetriedAndKeepsTheQueue) {
  // Nothing listens on port 1: a server that is down for now.
  Start(VPrinterMount::Access::kEveryone,
        {{"TANDRIL_DB", "host=127.0.0.1 port=1 dbname=peripherals connect_timeout=2"}});
  AddQueue("raw1", "tandril://LPT1");
  const std::string id = Submit("raw1", "printed once the server is back");
  // Waits for whatever status the backend ends with, so a wrong one fails the check below straight
  // away and does not run into the time limit.
  ASSERT_TRUE(WaitFor(
      [&] { return cupsd_->ErrorLog().find("Backend returned status") != std::string::npos; }, 30));
  EXPECT_THAT(cupsd_->ErrorLog(), HasSubstr("cannot connect to host=127.0.0.1 port=1"));
  EXPECT_THAT(cupsd_->ErrorLog(), HasSubstr("Backend returned status 6"));  // RETRY
  EXPECT_THAT(cupsd_->Client({"lpstat", "-p", "raw1"}).output,
              ::testing::Not(HasSubstr("disabled")));
  EXPECT_TRUE(cupsd_->JobPending(id));
}

TEST_F(CupsBackend, APortNamedByAPrinterNotAttachedHasTheJobRetried) {
  Start();
  // A later line wins: LPT1 now names a printer by a serial number nothing here has.
  std::ofstream(env_->registryPath(), std::ios::app) << "\"LPT1\"=\"printer:SN:tandril-none\"\n";
  AddQueue("byserial", "tandril://LPT1");
  const std::string id = Submit("byserial", "waits for its printer");
  // The message names both the port and the printer it is set to, so the log tells which setting
  // to look at.
  ASSERT_TRUE(WaitFor(
      [&] {
        return cupsd_->ErrorLog().find(
                   "LPT1: no printer attached (printer:SN:tandril-none is "
                   "missing); the job will be retried") != std::string::npos;
      },
      30))
      << cupsd_->ErrorLog();
  EXPECT_TRUE(cupsd_->JobPending(id));
  // LPT1's former device is still present and would accept data. The backend must hold the job and
  // not fall back to it.
  EXPECT_EQ(printer_->Received(0), "") << "nothing went to the device the port named before";
}

TEST_F(CupsBackend, AUriThatCanNeverWorkStopsTheQueueAndKeepsTheJob) {
  Start();
  AddQueue("bad", "tandril://LPT4");
  const std::string id = Submit("bad", "never printed");
  // The queue is created without complaint, since the port is checked when the backend runs. The
  // refusal therefore shows as a stopped queue, while the job stays pending.
  ASSERT_TRUE(WaitFor(
      [&] {
        return cupsd_->Client({"lpstat", "-p", "bad"}).output.find("disabled") != std::string::npos;
      },
      30));
  // The quotes around the URI appear in the log with a backslash before them, so the text searched
  // for has one as well.
  EXPECT_THAT(cupsd_->ErrorLog(), HasSubstr("bad device URI \\\"tandril://LPT4\\\""));
  EXPECT_TRUE(cupsd_->JobPending(id));
}

}  // namespace
}  // namespace tandril::cupstest
