// The tandril command driven as a user drives it, against virtual printers on FUSE.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/posix/shared_table.h"
#include "port/status_request.h"
#include "support/vprinter_mount.h"
#include "tandril/transport.h"

namespace tandril {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using testsupport::CliPath;
using testsupport::ModulePath;
using testsupport::TestEnvironment;
using testsupport::VPrinterMount;

constexpr const char *kListedId = "MFG:ZQ;MDL:ZQ Marlin;CMD:PJL,PCL;CLS:PRINTER;";
constexpr const char *kUnlistedId = "MFG:Orvale;MDL:Orvale P20;CMD:PJL,PCL;CLS:PRINTER;";

struct CliRun {
  int exit = -1;
  std::string out;
  std::string err;
};

std::string ReadFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void WriteFile(const std::string &path, const std::string &content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

// Runs the tandril binary with `args`; `input` (when not null) is its standard input. The
// environment is this process's (TestEnvironment exports the module's settings).
CliRun RunCli(const std::vector<std::string> &args, const std::string *input = nullptr) {
  char dir[] = "/tmp/tandril-cli-run.XXXXXX";
  if (mkdtemp(dir) == nullptr) {
    return {};
  }
  const std::string outPath = std::string(dir) + "/out";
  const std::string errPath = std::string(dir) + "/err";
  const std::string inPath = std::string(dir) + "/in";
  WriteFile(inPath, input != nullptr ? *input : "");
  const pid_t pid = fork();
  if (pid == 0) {
    const int in = open(inPath.c_str(), O_RDONLY);
    const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(in, STDIN_FILENO);
    dup2(out, STDOUT_FILENO);
    dup2(err, STDERR_FILENO);
    std::vector<std::string> all = {CliPath()};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (std::string &a : all) {
      argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  CliRun run;
  int status = 0;
  waitpid(pid, &status, 0);
  run.exit = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  run.out = ReadFile(outPath);
  run.err = ReadFile(errPath);
  unlink(outPath.c_str());
  unlink(errPath.c_str());
  unlink(inPath.c_str());
  rmdir(dir);
  return run;
}

// Compares byte strings without dumping kilobytes of job into the log.
void ExpectSameBytes(const std::string &actual, const std::string &expected, const char *what) {
  const auto diff = std::mismatch(actual.begin(), actual.end(), expected.begin(), expected.end());
  EXPECT_TRUE(actual == expected) << what << ": " << actual.size() << " bytes, expected "
                                  << expected.size() << ", first difference at "
                                  << (diff.first - actual.begin());
}

std::string Describe(const CliRun &run) {
  return "exit " + std::to_string(run.exit) + "\nstdout:\n" + run.out + "\nstderr:\n" + run.err;
}

// A failure is one line on stderr that starts with "tandril: ".
void ExpectOneErrorLine(const CliRun &run, const std::string &context) {
  EXPECT_THAT(run.err, StartsWith("tandril: ")) << context << "\n" << Describe(run);
  EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << context << "\n"
                                                                 << Describe(run);
}

// Two printers, as in the demo: a listed model on LPT1, an unlisted PJL printer on LPT2,
// nothing on LPT3; both switches on.
class CliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(printer_.ok()) << printer_.error();
    ASSERT_TRUE(printer_.SetDeviceId(0, kListedId));
    ASSERT_TRUE(printer_.SetPresent(0, true));
    ASSERT_TRUE(printer_.SetDeviceId(1, kUnlistedId));
    ASSERT_TRUE(printer_.SetPresent(1, true));
    ASSERT_TRUE(printer_.SetPresent(2, false));
    env_.WriteRegistry(true, true, &printer_);
    // Each tandril run is a process of its own; the port table (and with it what the
    // status request still owes) lives only while some process has it, as a host that
    // stays loaded would keep it.
    (void)platform::AttachPortTable();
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
  EXPECT_THAT(table.out, Not(HasSubstr("LPT3")));

  const CliRun json = RunCli({"--json", "discover"});
  ASSERT_EQ(json.exit, 0) << Describe(json);
  EXPECT_THAT(json.out,
              HasSubstr("\"model\":\"ZQ Marlin\",\"port\":\"LPT1\",\"type\":\"Tandril\""));
  EXPECT_THAT(json.out,
              HasSubstr("\"model\":\"Orvale P20\",\"port\":\"LPT2\",\"type\":\"Tandril\""));

  // The listed model got the status request during the probe; the other nothing.
  EXPECT_EQ(printer_.Received(0), StatusRequest);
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
  std::string job;
  for (int i = 0; job.size() < 20000; ++i) {
    job += "line " + std::to_string(i) + " \x01\x02\xff of the job\r\n";
  }
  const std::string file = env_.dir() + "/job.prn";
  WriteFile(file, job);
  ASSERT_TRUE(printer_.ClearReceived(0));
  ASSERT_TRUE(printer_.QueueBackchannel(0, "@PJL USTATUS JOB\r\nEND\r\n\f"));

  const CliRun run = RunCli({"print", std::to_string(id), file, "--answer-wait", "0.5"});
  ASSERT_EQ(run.exit, 0) << Describe(run);
  ExpectSameBytes(printer_.Received(0), job, "file");
  EXPECT_THAT(run.out, HasSubstr("printer: @PJL USTATUS JOB\\r\\n"));
  EXPECT_THAT(run.out, HasSubstr("sent " + std::to_string(job.size()) + " bytes"));
  // stderr is not a terminal here: no progress bar.
  EXPECT_EQ(run.err, "");

  // The same from standard input.
  ASSERT_TRUE(printer_.ClearReceived(0));
  const CliRun piped = RunCli({"print", std::to_string(id), "-", "--answer-wait", "0"}, &job);
  ASSERT_EQ(piped.exit, 0) << Describe(piped);
  ExpectSameBytes(printer_.Received(0), job, "standard input");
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
  EXPECT_THAT(stalled.err, HasSubstr("took nothing for 1 s; gave up after 1000 bytes"));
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
  EXPECT_EQ(run.out, "CODE     40021\nDISPLAY  TRAY 2 OPEN \\xe9\nONLINE   FALSE\n");
  EXPECT_EQ(printer_.Received(0), "\x1b%-12345X@PJL INFO STATUS\n");

  const CliRun json = RunCli({"--json", "status", std::to_string(id), "--raw"});
  ASSERT_EQ(json.exit, 0) << Describe(json);
  EXPECT_THAT(json.out, StartsWith("{\"code\":40021,\"display\":\"TRAY 2 OPEN \\u00e9\","
                                   "\"online\":false,\"raw\":\"@PJL INFO STATUS\\r\\n"));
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
  void *module = dlopen(ModulePath().c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(module, nullptr) << dlerror();
  auto open = reinterpret_cast<decltype(&TRXOpenChannel)>(dlsym(module, "TRXOpenChannel"));
  auto close = reinterpret_cast<decltype(&TRXCloseChannel)>(dlsym(module, "TRXCloseChannel"));
  ASSERT_NE(open, nullptr);
  ASSERT_NE(close, nullptr);
  Channel *channel = nullptr;
  ASSERT_EQ(open(id, 0, 0, 0, &channel), TRX_OK);

  const CliRun held = RunCli({"--json", "ports"});
  close(channel);
  const CliRun free = RunCli({"--json", "ports"});
  dlclose(module);

  ASSERT_EQ(held.exit, 0) << Describe(held);
  EXPECT_THAT(
      held.out,
      HasSubstr("{\"port\":\"LPT1\",\"state\":\"held\",\"pid\":" + std::to_string(getpid()) + ","));
  EXPECT_THAT(held.out, HasSubstr("{\"port\":\"LPT3\",\"state\":\"free\",\"pid\":null,"
                                  "\"statusRequestOwed\":true}"));
  ASSERT_EQ(free.exit, 0) << Describe(free);
  EXPECT_THAT(free.out, HasSubstr("{\"port\":\"LPT1\",\"state\":\"free\",\"pid\":null,"
                                  "\"statusRequestOwed\":false}"));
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
      {{"config", "port", "LPT1", "relative/lp0"}, 2, "bad device path"},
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

TEST(CliConfig, RoundTripsAndKeepsTheRestOfTheFile) {
  TestEnvironment env;
  const std::string path = env.dir() + "/settings.reg";
  const std::string original =
      "REGEDIT4\n"
      "\n"
      "; kept as it is\n"
      "[HKEY_LOCAL_MACHINE\\Software\\Other Vendor\\Tool]\n"
      "\"Colour\"=\"blue\"\n"
      "\n"
      "[HKEY_LOCAL_MACHINE\\Software\\Veltrane\\ZQ Kestrune\\Applet Manager\\Applets\\"
      "Transport\\Tandril]\n"
      "\"Enumerate\"=dword:00000001\n"
      "\"Other\"=dword:00000005\n";
  WriteFile(path, original);
  ASSERT_EQ(chmod(path.c_str(), 0640), 0);

  struct Step {
    std::vector<std::string> args;
    const char *shows;  // in `config --json` afterwards
  };
  const Step steps[] = {
      {{"config", "pjl", "off"}, "\"pjl\":false,\"tzn\":false"},
      {{"config", "tzn", "on"}, "\"pjl\":false,\"tzn\":true"},
      {{"config", "pjl", "on"}, "\"pjl\":true,\"tzn\":true"},
      {{"config", "port", "lpt3:", "/dev/usb/lp7"}, "\"LPT3\":\"/dev/usb/lp7\""},
      {{"config", "port", "LPT1", "/dev/a \"quoted\\\" name"},
       "\"LPT1\":\"/dev/a \\\"quoted\\\\\\\" name\""},
  };
  for (const Step &step : steps) {
    std::vector<std::string> args = {"--registry", path};
    args.insert(args.end(), step.args.begin(), step.args.end());
    const CliRun set = RunCli(args);
    ASSERT_EQ(set.exit, 0) << Describe(set);
    const CliRun shown = RunCli({"--registry", path, "--json", "config"});
    ASSERT_EQ(shown.exit, 0) << Describe(shown);
    EXPECT_THAT(shown.out, HasSubstr(step.shows)) << step.args.back();
  }
  const std::string after = ReadFile(path);
  for (const char *kept : {"REGEDIT4\n", "; kept as it is\n",
                           "[HKEY_LOCAL_MACHINE\\Software\\Other Vendor\\Tool]\n"
                           "\"Colour\"=\"blue\"\n",
                           "\"Other\"=dword:00000005\n"}) {
    EXPECT_THAT(after, HasSubstr(kept));
  }
  struct stat info {};
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0640u);
  EXPECT_EQ(RunCli({"--registry", path, "config", "pjl"}).out, "pjl on\n");
  // TANDRIL_REGISTRY names the file as well as --registry does.
  setenv("TANDRIL_REGISTRY", path.c_str(), 1);
  EXPECT_EQ(RunCli({"config", "tzn"}).out, "tzn on\n");
}

TEST(CliConfig, CreatesAMissingFileAndItsDirectory) {
  TestEnvironment env;
  const std::string path = env.dir() + "/etc/tandril/registry.reg";
  const CliRun run = RunCli({"--registry", path, "config", "pjl", "on"});
  ASSERT_EQ(run.exit, 0) << Describe(run);
  struct stat info {};
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0644u);
  EXPECT_EQ(RunCli({"--registry", path, "config", "pjl"}).out, "pjl on\n");
  EXPECT_EQ(RunCli({"--registry", path, "config", "tzn"}).out, "tzn off\n");
  // Nothing but the file is left in its directory: the temporary file was renamed.
  EXPECT_EQ(RunCli({"--registry", path, "config", "tzn", "on"}).exit, 0);
  std::vector<std::string> names;
  for (const auto &entry : std::filesystem::directory_iterator(env.dir() + "/etc/tandril")) {
    names.push_back(entry.path().filename());
  }
  EXPECT_THAT(names, testing::ElementsAre("registry.reg"));
}

// Mount points named like the demo's, from /proc/self/mounts.
std::vector<std::string> DemoMounts() {
  std::ifstream mounts("/proc/self/mounts");
  std::vector<std::string> found;
  std::string line;
  while (std::getline(mounts, line)) {
    if (line.find("tandril-demo.") != std::string::npos) {
      found.push_back(line);
    }
  }
  return found;
}

TEST(CliDemo, WalksTheRoadAndLeavesNoMountBehind) {
  ASSERT_EQ(access("/dev/fuse", R_OK | W_OK), 0) << "the demo needs /dev/fuse";
  const std::vector<std::string> before = DemoMounts();
  const CliRun run = RunCli({"demo"});
  EXPECT_EQ(run.exit, 0) << Describe(run);
  EXPECT_EQ(run.err, "");
  EXPECT_THAT(run.out, HasSubstr("LPT1 (ZQ Marlin) received 92 bytes"));
  EXPECT_THAT(run.out, HasSubstr("LPT2 (Orvale P20) received nothing"));
  EXPECT_THAT(run.out, HasSubstr("CODE     "));
  EXPECT_THAT(run.out, HasSubstr("Done"));
  EXPECT_EQ(DemoMounts(), before);
}

TEST(CliDemo, CleansUpWhenInterrupted) {
  ASSERT_EQ(access("/dev/fuse", R_OK | W_OK), 0) << "the demo needs /dev/fuse";
  const std::vector<std::string> before = DemoMounts();
  char dir[] = "/tmp/tandril-cli-int.XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string outPath = std::string(dir) + "/out";
  const pid_t pid = fork();
  if (pid == 0) {
    const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(out, STDOUT_FILENO);
    dup2(out, STDERR_FILENO);
    std::string cli = CliPath();
    char *argv[] = {cli.data(), const_cast<char *>("demo"), nullptr};
    execv(argv[0], argv);
    _exit(127);
  }
  // Interrupt as soon as the printer is mounted, long before the walk can be over.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (DemoMounts().size() == before.size() && std::chrono::steady_clock::now() < until) {
    usleep(1000);
  }
  kill(pid, SIGINT);
  int status = 0;
  waitpid(pid, &status, 0);
  const std::string out = ReadFile(outPath);
  unlink(outPath.c_str());
  rmdir(dir);
  ASSERT_TRUE(WIFEXITED(status)) << out;
  EXPECT_EQ(WEXITSTATUS(status), 130) << out;
  EXPECT_THAT(out, HasSubstr("tandril: demo interrupted"));
  EXPECT_EQ(DemoMounts(), before) << out;
}

}  // namespace
}  // namespace tandril
