// The tandril command driven as a user drives it, against virtual printers on FUSE.
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "common/module_loader.h"
#include "platform/platform.h"
#include "port/status_request.h"
#include "ports/shared_table.h"
#include "support/cli_run.h"
#include "support/vprinter_mount.h"
#include "tandril/transport.h"

namespace tandril::clitest {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using testsupport::ModulePath;
using testsupport::TestEnvironment;
using testsupport::VPrinterMount;

// Two printers, as in the demo (SetTwoPrinters); both switches on.
class CliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(printer_.ok()) << printer_.error();
    ASSERT_TRUE(SetTwoPrinters(printer_));
    env_.WriteRegistry(true, true, &printer_);
    // Each tandril run is a process of its own; the port table (and with it what the
    // status request still owes) lives only while some process has it, as a host that
    // stays loaded would keep it.
    (void)posix::AttachSharedTable();
  }
  void TearDown() override { posix::DetachPortTable(); }

  // The id discovery reports for `port`, 0 when none.
  unsigned Discover(const std::string &port) {
    const CliRun run = RunCli({"--json", "discover"});
    EXPECT_EQ(run.exit, 0) << Describe(run);
    // Each entry reads {"id":N,"model":"...","port":"LPTn",...}.
    const std::size_t at = run.out.find("\"port\":\"" + port + "\"");
    const std::size_t entry = run.out.rfind("{\"id\":", at);
    if (at == std::string::npos || entry == std::string::npos) {
      return 0;
    }
    return static_cast<unsigned>(std::stoul(run.out.substr(entry + 6)));
  }

  VPrinterMount printer_;
  TestEnvironment env_;
};

TEST_F(CliTest, DiscoverRegistersBothPrintersAndListShowsThem) {
  const CliRun table = RunCli({"discover"});
  ASSERT_EQ(table.exit, 0) << Describe(table);
  EXPECT_EQ(table.err, "");
  EXPECT_THAT(table.out, HasSubstr("ZQ Marlin"));
  EXPECT_THAT(table.out, HasSubstr("Orvale P20"));
  // LPT3 has no printer: no row for it, one line saying why.
  EXPECT_THAT(table.out, Not(HasSubstr("Tandril  LPT3")));
  EXPECT_THAT(table.out, HasSubstr("LPT3: "));

  const CliRun json = RunCli({"--json", "discover"});
  ASSERT_EQ(json.exit, 0) << Describe(json);
  EXPECT_THAT(json.out,
              HasSubstr("\"model\":\"ZQ Marlin\",\"port\":\"LPT1\",\"type\":\"Tandril\""));
  EXPECT_THAT(json.out,
              HasSubstr("\"model\":\"Orvale P20\",\"port\":\"LPT2\",\"type\":\"Tandril\""));

  // The listed model got the status request during the probe; the other nothing.
  EXPECT_EQ(printer_.Received(0), kStatusRequest);
  EXPECT_EQ(printer_.Received(1), "");

  const CliRun list = RunCli({"--json", "list"});
  ASSERT_EQ(list.exit, 0) << Describe(list);
  EXPECT_THAT(list.out, HasSubstr("\"model\":\"ZQ Marlin\",\"port\":\"LPT1\""));
  EXPECT_THAT(list.out, HasSubstr("\"model\":\"Orvale P20\",\"port\":\"LPT2\""));
  EXPECT_THAT(list.out, HasSubstr("\"firstSeen\":"));
}

TEST_F(CliTest, DiscoverPortTakesAnyFormOfTheName) {
  // "lpt2:" is a port name the module accepts; the filter must still select LPT2.
  const CliRun run = RunCli({"--json", "discover", "--port", "lpt2:", "--rescan"});
  ASSERT_EQ(run.exit, 0) << Describe(run);
  EXPECT_THAT(run.out, HasSubstr("\"port\":\"LPT2\""));
  EXPECT_THAT(run.out, Not(HasSubstr("\"port\":\"LPT1\"")));
}

TEST_F(CliTest, ListShowsTextFromTheDatabaseEscaped) {
  ASSERT_TRUE(printer_.SetDeviceId(0, "MFG:ZQ;MDL:Evil\x1b[2J\tName;CMD:PJL;"));
  const CliRun discover = RunCli({"discover"});
  ASSERT_EQ(discover.exit, 0) << Describe(discover);
  for (const CliRun &run : {discover, RunCli({"list"}), RunCli({"--json", "list"})}) {
    EXPECT_THAT(run.out, Not(HasSubstr("\x1b"))) << Describe(run);
    EXPECT_THAT(run.out, Not(HasSubstr("\t"))) << Describe(run);
  }
  EXPECT_THAT(RunCli({"list"}).out, HasSubstr("Evil\\x1b[2J\\tName"));
  EXPECT_THAT(RunCli({"--json", "list"}).out, HasSubstr("Evil\\u001b[2J\\tName"));
}

TEST_F(CliTest, PrintSendsTheWholeFileAndShowsTheAnswers) {
  const unsigned id = Discover("LPT1");
  ASSERT_NE(id, 0u);
  // The job asks something: print listens until the answer is in, showing what comes.
  std::string job = "\x1b%-12345X@PJL ECHO job 7\n";
  for (int i = 0; job.size() < 20000; ++i) {
    job += "line " + std::to_string(i) + " \x01\x02\xff of the job\r\n";
  }
  const std::string file = env_.dir() + "/job.prn";
  WriteFile(file, job);
  ASSERT_TRUE(printer_.ClearReceived(0));
  ASSERT_TRUE(printer_.QueueBackchannel(0, "@PJL USTATUS JOB\r\nEND\r\n\f"));

  const CliRun run = RunCli({"print", std::to_string(id), file, "--answer-wait", "30"});
  ASSERT_EQ(run.exit, 0) << Describe(run);
  ExpectSameBytes(printer_.Received(0), job, "file");
  EXPECT_THAT(run.out, HasSubstr("printer: @PJL USTATUS JOB\\r\\n"));
  EXPECT_THAT(run.out, HasSubstr("@PJL ECHO job 7"));
  EXPECT_THAT(run.out, HasSubstr("sent " + std::to_string(job.size()) + " bytes"));
  // stderr is not a terminal here: no progress bar.
  EXPECT_EQ(run.err, "");

  // The same from standard input.
  ASSERT_TRUE(printer_.ClearReceived(0));
  const CliRun piped = RunCli({"print", std::to_string(id), "-", "--answer-wait", "0"}, &job);
  ASSERT_EQ(piped.exit, 0) << Describe(piped);
  ExpectSameBytes(printer_.Received(0), job, "standard input");

  // A job that asks nothing of a printer that is asked nothing at the open does not wait for
  // answers that cannot come (the wait given would take 30 s).
  const std::string quiet = std::string(2000, 'q') + "\f";
  WriteFile(file, quiet);
  ASSERT_TRUE(printer_.ClearReceived(0));
  const auto start = std::chrono::steady_clock::now();
  const CliRun asksNothing = RunCli({"print", std::to_string(id), file, "--answer-wait", "30"});
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
  ASSERT_EQ(asksNothing.exit, 0) << Describe(asksNothing);
  ExpectSameBytes(printer_.Received(0), quiet, "a job asking nothing");
}

// The command maps only what a verb uses: the database client of a server, the HTTP
// library and its TLS only for the verbs that need them, the service manager's library
// never (the loader's own log says what it mapped).
TEST_F(CliTest, VerbsThatNeedNoServerOrWebLoadNeitherLibrary) {
  const unsigned id = Discover("LPT1");
  ASSERT_NE(id, 0u);
  const std::string file = env_.dir() + "/job.prn";
  WriteFile(file, "a page\f");
  setenv("LD_DEBUG", "files", 1);
  const std::vector<std::vector<std::string>> runs = {
      {"--help"}, {"list"}, {"print", std::to_string(id), file}};
  std::vector<CliRun> done;
  for (const std::vector<std::string> &args : runs) {
    done.push_back(RunCli(args));
  }
  unsetenv("LD_DEBUG");
  for (const CliRun &run : done) {
    EXPECT_EQ(run.exit, 0) << Describe(run);
    EXPECT_THAT(run.err, HasSubstr("file=libperidb.so")) << Describe(run);
    EXPECT_THAT(run.err, Not(HasSubstr("libmicrohttpd.so"))) << Describe(run);
    EXPECT_THAT(run.err, Not(HasSubstr("libsystemd.so"))) << Describe(run);
    // A port on a device file needs no USB library.
    EXPECT_THAT(run.err, Not(HasSubstr("libusb-1.0.so"))) << Describe(run);
    // A server location (the suite run against a private server) needs libpq, and libpq
    // its TLS; a file needs neither.
    if (std::getenv("TANDRIL_TEST_PG") == nullptr) {
      EXPECT_THAT(run.err, Not(HasSubstr("libpq.so"))) << Describe(run);
      EXPECT_THAT(run.err, Not(HasSubstr("libgnutls.so"))) << Describe(run);
    }
  }
}

TEST_F(CliTest, PrintCarriesOnAfterShortWritesAndGivesUpOnAStall) {
  const unsigned id = Discover("LPT1");
  ASSERT_NE(id, 0u);
  const std::string job = std::string(3000, 'x') + "\f";
  const std::string file = env_.dir() + "/job.prn";
  WriteFile(file, job);

  ASSERT_TRUE(printer_.ClearReceived(0));
  ASSERT_TRUE(printer_.SetWriteMode(0, "pieces 7"));
  const CliRun pieces = RunCli({"print", std::to_string(id), file, "--answer-wait", "0"});
  EXPECT_EQ(pieces.exit, 0) << Describe(pieces);
  ExpectSameBytes(printer_.Received(0), job, "in pieces");

  // The printer takes 1000 bytes, then nothing more.
  ASSERT_TRUE(printer_.ClearReceived(0));
  ASSERT_TRUE(printer_.SetWriteMode(0, "limit 1000"));
  const CliRun stalled = RunCli({"print", std::to_string(id), file, "--stall-timeout", "1"});
  EXPECT_EQ(stalled.exit, 1) << Describe(stalled);
  ExpectOneErrorLine(stalled, "stalled print");
  // Exact when the stall shows as a write returns; "at least" what had gone out before the
  // write under way when the stall shows during it.
  EXPECT_THAT(stalled.err, ::testing::ContainsRegex(
                               "took nothing for 1 s; gave up after (1000|at least [0-9]+) bytes"));
  ExpectSameBytes(printer_.Received(0), job.substr(0, 1000), "until the stall");
}

TEST_F(CliTest, StatusShowsTheFreshAnswerEscaped) {
  const unsigned id = Discover("LPT1");
  ASSERT_NE(id, 0u);
  ASSERT_TRUE(printer_.WriteCtl(0, "status", "40021 FALSE TRAY 2 OPEN \xe9"));
  // An answer already waiting is old news and must not be taken for the status.
  ASSERT_TRUE(printer_.QueueBackchannel(
      0, "@PJL INFO STATUS\r\nCODE=99999\r\nDISPLAY=\"OLD\"\r\nONLINE=TRUE\r\n\f"));
  ASSERT_TRUE(printer_.ClearReceived(0));
  const CliRun run = RunCli({"status", std::to_string(id)});
  ASSERT_EQ(run.exit, 0) << Describe(run);
  // The virtual printer has no status lines to give, and says so through the port itself.
  // Then the page counter, asked on the same channel once the status is in.
  EXPECT_EQ(run.out,
            "CODE     40021\nDISPLAY  TRAY 2 OPEN \\xe9\nONLINE   FALSE\nLINES    not available\n"
            "PAGES    0\n");
  EXPECT_THAT(printer_.Received(0),
              StartsWith("\x1b%-12345X@PJL INFO STATUS\n\x1b%-12345X@PJL INFO "));

  const CliRun json = RunCli({"--json", "status", std::to_string(id), "--raw"});
  ASSERT_EQ(json.exit, 0) << Describe(json);
  EXPECT_THAT(json.out, StartsWith("{\"code\":40021,\"display\":\"TRAY 2 OPEN \\u00e9\","
                                   "\"online\":false,\"raw\":\"@PJL INFO STATUS\\r\\n"));
  EXPECT_THAT(json.out,
              HasSubstr(",\"lines\":{\"available\":false,\"source\":\"port\"},\"pages\":0,"));
  const CliRun raw = RunCli({"status", std::to_string(id), "--raw"});
  ASSERT_EQ(raw.exit, 0) << Describe(raw);
  EXPECT_THAT(raw.out, StartsWith("@PJL INFO STATUS\\r\\nCODE=40021\\r\\n"));
  EXPECT_THAT(raw.out, HasSubstr("\\x0c"));
}

TEST_F(CliTest, StatusOfASilentPrinterFailsAfterTheTimeout) {
  const unsigned id = Discover("LPT1");
  ASSERT_NE(id, 0u);
  ASSERT_TRUE(printer_.WriteCtl(0, "pjl", "0"));
  const auto start = std::chrono::steady_clock::now();
  const CliRun run = RunCli({"status", std::to_string(id), "--timeout", "1"});
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  EXPECT_EQ(run.exit, 1) << Describe(run);
  ExpectOneErrorLine(run, "status of a silent printer");
  EXPECT_THAT(run.err, HasSubstr("gave no status answer within 1.0 s"));
}

TEST_F(CliTest, PortsShowsTheHolderOfAChannel) {
  const unsigned id = Discover("LPT1");
  ASSERT_NE(id, 0u);
  // This process opens a channel through the module, as a host would.
  host::Result<host::Module> load = host::LoadModule(ModulePath());
  ASSERT_TRUE(load.ok()) << load.error().message;
  const host::Module &module = *load;
  Channel *channel = nullptr;
  ASSERT_EQ(module.openChannel(id, 0, 0, 0, &channel), TRX_OK);

  const CliRun held = RunCli({"--json", "ports"});
  module.closeChannel(channel);
  const CliRun free = RunCli({"--json", "ports"});
  host::UnloadModule(*load);

  ASSERT_EQ(held.exit, 0) << Describe(held);
  // The holder as /proc tells of it: this test's own process.
  std::ifstream comm("/proc/self/comm");
  std::string command;
  std::getline(comm, command);
  const std::string pid = std::to_string(getpid());
  EXPECT_THAT(held.out, HasSubstr("{\"port\":\"LPT1\",\"state\":\"held\",\"pid\":" + pid +
                                  ",\"holder\":{\"pid\":" + pid + ",\"command\":\"" + command +
                                  "\",\"user\":\"root\",\"cupsJob\":null},"));
  EXPECT_THAT(held.out,
              HasSubstr("{\"port\":\"LPT3\",\"state\":\"free\",\"pid\":null,\"holder\":null,"
                        "\"statusRequestOwed\":true,\"lines\":null,"
                        "\"driver\":\"file\"}"));
  ASSERT_EQ(free.exit, 0) << Describe(free);
  // What the channel's open recorded of the lines stays with the port once it is free.
  EXPECT_THAT(free.out,
              HasSubstr("{\"port\":\"LPT1\",\"state\":\"free\",\"pid\":null,\"holder\":null,"
                        "\"statusRequestOwed\":false,\"lines\":{\"available\":false,"
                        "\"source\":\"table\",\"holderPid\":0,"));
}

TEST_F(CliTest, BadInputGivesOneLineAndTheDocumentedExitCode) {
  const unsigned id = Discover("LPT1");
  ASSERT_NE(id, 0u);
  const std::string job = env_.dir() + "/small.prn";
  WriteFile(job, "hello\f");
  const std::string moduleDir = ModulePath().substr(0, ModulePath().rfind('/'));
  mkdir((env_.dir() + "/adir").c_str(), 0700);
  struct Case {
    std::vector<std::string> args;
    int exit;
    const char *says;
  };
  const Case cases[] = {
      {{"print", "4000000", job}, 3, "no peripheral 4000000"},
      {{"status", "4000000"}, 3, "no peripheral 4000000"},
      {{"print", std::to_string(id), env_.dir() + "/missing.prn"}, 3, "No such file"},
      {{"print", "0", job}, 2, "bad peripheral id"},
      {{"status", "1x"}, 2, "bad peripheral id"},
      {{"discover", "--port", "LPT4"}, 2, "bad port name 'LPT4'"},
      {{"config", "port", "COM1", "/dev/usb/lp0"}, 2, "bad port name 'COM1'"},
      {{"config", "port", "LPT1", "relative/lp0"}, 2, "neither an absolute path"},
      {{"config", "port", "LPT1", "printer:SN:1;sn:2"}, 2, "a key given twice at 'sn'"},
      {{"config", "port", "LPT1", "printer:USB:1.4"}, 2, "a USB path that is not"},
      {{"config", "port", "LPT1", "Printer:"}, 2, "no terms after printer:"},
      {{"config", "port", "LPT3", "printer:MFG:ZQ;;MDL:x"}, 2, "a term without KEY: at ';;'"},
      {{"config", "pjl", "maybe"}, 2, "maybe"},
      {{"frobnicate"}, 2, "unknown verb 'frobnicate'"},
      {{"--registry", env_.dir() + "/adir", "config"}, 1, "not a regular file"},
      {{"--registry", env_.dir() + "/adir", "config", "tzn", "on"}, 1, "not a regular file"},
      {{"--module", job, "discover"}, 4, "cannot load module"},
      {{"--module", moduleDir + "/libperidb.so.0", "discover"}, 4, "is not the transport module"},
      {{"--module", env_.dir() + "/none.so", "discover"}, 4, "cannot load module"},
      {{"--db", "/proc/tandril-none/peripherals.db", "list"}, 4, "cannot open the database"},
  };
  for (const Case &c : cases) {
    std::string context;
    for (const std::string &a : c.args) {
      context += a + " ";
    }
    const CliRun run = RunCli(c.args);
    EXPECT_EQ(run.exit, c.exit) << context << "\n" << Describe(run);
    ExpectOneErrorLine(run, context);
    EXPECT_THAT(run.err, HasSubstr(c.says)) << context;
  }
}

}  // namespace
}  // namespace tandril::clitest
