// tandril ports only looks: a holder that was killed shows as stale (not free), the shared
// object's bytes are the same before and after, and an object that is no port table, a
// FIFO planted under the name included, is refused at once with one line.
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <fstream>
#include <optional>
#include <string>

#include "fault_module.h"
#include "support/child_process.h"
#include "support/cli_run.h"

namespace tandril::clitest {
namespace {

using faulttest::Module;
using ::testing::HasSubstr;
using testsupport::Child;
using testsupport::Tell;
using testsupport::TestEnvironment;
using testsupport::VPrinterMount;

constexpr unsigned kLimitSeconds = 20;  // a hang, not a slow machine

// Every byte of the shared-memory object, or nothing when it cannot be read.
std::optional<std::string> ObjectBytes(const std::string &name) {
  const int fd = shm_open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC, 0);
  if (fd < 0) {
    return std::nullopt;
  }
  std::string bytes;
  char buffer[4096];
  ssize_t n = 0;
  while ((n = read(fd, buffer, sizeof buffer)) > 0) {
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  close(fd);
  return n == 0 ? std::optional(bytes) : std::nullopt;
}

// A child that opens a channel on LPT1, tells its peripheral id and holds it until killed.
Child HoldLpt1() {
  return Child([](int toParent) {
    Module module;
    if (!module.Load()) {
      return 2;
    }
    const std::vector<PeripheralId> found = module.Enumerate("LPT1");
    Channel *channel = found.size() == 1 ? module.Open(found[0]) : nullptr;
    if (channel == nullptr) {
      return 3;
    }
    Tell(toParent, std::to_string(found[0]));
    pause();
    return 0;
  });
}

// The holder's command as the system names it (the test's own program, cut to 15 bytes).
std::string HolderCommand(const Child &holder) {
  std::ifstream in("/proc/" + std::to_string(holder.pid()) + "/comm");
  std::string command;
  std::getline(in, command);
  return command;
}

TEST(CliPorts, AKilledHolderShowsStaleAndLookingChangesNoByte) {
  VPrinterMount printer;
  ASSERT_TRUE(printer.ok()) << printer.error();
  TestEnvironment env;
  env.WriteRegistry(true, false, &printer);
  ASSERT_TRUE(faulttest::OnePlainPrinter(printer));

  // The only process ever attached holds LPT1 and is killed: nobody alive is attached, so an
  // attaching looker would start the table afresh and show the port free.
  Child holder = HoldLpt1();
  ASSERT_TRUE(holder.started());
  ASSERT_FALSE(holder.Hear().empty());
  const std::string pid = std::to_string(holder.pid());
  holder.Kill();

  const std::optional<std::string> before = ObjectBytes(env.shmName());
  ASSERT_TRUE(before);
  const CliRun json = RunCli({"--json", "ports"}, nullptr, kLimitSeconds);
  const CliRun text = RunCli({"ports"}, nullptr, kLimitSeconds);
  const std::optional<std::string> after = ObjectBytes(env.shmName());

  ASSERT_EQ(json.exit, 0) << Describe(json);
  // A pid that has ended may name another process by now: only the pid is shown.
  EXPECT_THAT(json.out, HasSubstr("{\"port\":\"LPT1\",\"state\":\"stale\",\"pid\":" + pid +
                                  ",\"holder\":null,"));
  EXPECT_THAT(json.out, HasSubstr("\"attached\":0"));
  EXPECT_THAT(json.out, HasSubstr("{\"port\":\"LPT2\",\"state\":\"free\",\"pid\":null,"));
  ASSERT_EQ(text.exit, 0) << Describe(text);
  EXPECT_THAT(text.out,
              ::testing::ContainsRegex("stale \\(holder has exited\\) +pid " + pid + " +"));
  EXPECT_THAT(text.out, HasSubstr("no process attached"));
  ASSERT_TRUE(after);
  EXPECT_TRUE(*after == *before) << "looking changed the shared object";
}

// A port a channel holds cannot be asked for its status lines by anyone else: ports and status
// show what its holder recorded in the table.
TEST(CliPorts, AHeldPortsRecordedLinesShowInPortsAndStatus) {
  VPrinterMount printer;
  ASSERT_TRUE(printer.ok()) << printer.error();
  TestEnvironment env;
  env.WriteRegistry(true, false, &printer);
  ASSERT_TRUE(faulttest::OnePlainPrinter(printer));
  Child holder = HoldLpt1();
  ASSERT_TRUE(holder.started());
  const std::string id = holder.Hear();
  ASSERT_FALSE(id.empty());
  const std::string pid = std::to_string(holder.pid());
  const std::string command = HolderCommand(holder);

  // The virtual printer has no lines: the open recorded that.
  const CliRun before = RunCli({"ports"}, nullptr, kLimitSeconds);
  ASSERT_EQ(before.exit, 0) << Describe(before);
  EXPECT_THAT(before.out,
              ::testing::ContainsRegex("LPT1 +held +pid " + pid + " \\(" + command +
                                       ", user root\\) +not owed +not available +file\n"));

  // As the module records a printer out of paper and offline (2026-12-25 10:00:00Z).
  const posix::LinesRecord record{posix::kLinesRead, kLinePaperOut | kLineOffline, 1798192800};
  ASSERT_TRUE(faulttest::WriteSharedTable(env.shmName(), &record, sizeof record,
                                          offsetof(posix::SharedTable, lines)));
  const CliRun text = RunCli({"ports"}, nullptr, kLimitSeconds);
  const CliRun json = RunCli({"--json", "ports"}, nullptr, kLimitSeconds);
  const CliRun status = RunCli({"status", id, "--timeout", "1"}, nullptr, kLimitSeconds);
  const CliRun all = RunCli({"status", "--timeout", "1"}, nullptr, kLimitSeconds);
  const CliRun allJson = RunCli({"--json", "status", "--timeout", "1"}, nullptr, kLimitSeconds);
  holder.Kill();

  ASSERT_EQ(text.exit, 0) << Describe(text);
  EXPECT_THAT(text.out, HasSubstr("paper out, offline (since 2026-12-25 10:00:00Z)"));
  ASSERT_EQ(json.exit, 0) << Describe(json);
  EXPECT_THAT(json.out,
              HasSubstr("\"state\":\"held\",\"pid\":" + pid + ",\"holder\":{\"pid\":" + pid +
                        ",\"command\":\"" + command + "\",\"user\":\"root\",\"cupsJob\":null},"));
  EXPECT_THAT(json.out, HasSubstr("\"lines\":{\"available\":true,\"paperOut\":true,"
                                  "\"offline\":true,\"error\":false,\"busy\":false,"
                                  "\"source\":\"table\",\"holderPid\":" +
                                  pid + ",\"since\":1798192800}"));
  // The channel cannot be had, and the one line says what the holder saw.
  EXPECT_EQ(status.exit, 1) << Describe(status);
  EXPECT_THAT(status.err,
              HasSubstr("(port lines: paper out, offline, as recorded by pid " + pid + ")"));
  EXPECT_THAT(status.err, HasSubstr(" on LPT1: " + printer.DevicePath(0) +
                                    " is busy: held by pid " + pid + " ("));
  EXPECT_EQ(std::count(status.err.begin(), status.err.end(), '\n'), 1) << status.err;
  // Every printer at a glance shows the holder's record in its row, and in JSON.
  ASSERT_EQ(all.exit, 0) << Describe(all);
  EXPECT_THAT(all.out, ::testing::ContainsRegex("LPT1 +held by pid " + pid +
                                                " \\([^)]*\\) +paper out, offline "))
      << Describe(all);
  ASSERT_EQ(allJson.exit, 0) << Describe(allJson);
  EXPECT_THAT(allJson.out, HasSubstr("\"state\":\"held\",\"holder\":{\"pid\":" + pid));
  EXPECT_THAT(allJson.out, HasSubstr("\"lines\":{\"available\":true,\"paperOut\":true,"
                                     "\"offline\":true,\"error\":false,\"busy\":false,"
                                     "\"source\":\"table\",\"holderPid\":" +
                                     pid));
}

TEST(CliPorts, LookingNeverCreatesTheTable) {
  TestEnvironment env;
  const CliRun run = RunCli({"--json", "ports"}, nullptr, kLimitSeconds);
  ASSERT_EQ(run.exit, 0) << Describe(run);
  // No settings: the lp driver's node, the default.
  EXPECT_THAT(run.out,
              HasSubstr("{\"port\":\"LPT1\",\"state\":\"free\",\"pid\":null,\"holder\":null,"
                        "\"statusRequestOwed\":true,\"lines\":null,"
                        "\"driver\":\"lp\"}"));
  EXPECT_FALSE(ObjectBytes(env.shmName())) << "ports created the object";
}

TEST(CliPorts, AnObjectThatIsNoPortTableIsRefusedAtOnce) {
  struct Case {
    const char *label;
    bool (*plant)(const std::string &name);
  };
  const Case cases[] = {
      {"a FIFO",
       [](const std::string &name) { return mkfifo(("/dev/shm" + name).c_str(), 0600) == 0; }},
      {"the wrong size",
       [](const std::string &name) {
         const int fd = shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
         const bool sized = fd >= 0 && ftruncate(fd, 10) == 0;
         close(fd);
         return sized;
       }},
      {"another header",
       [](const std::string &name) {
         const int fd = shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
         const std::string junk(posix::kSharedTableSize, 'x');
         const bool written =
             fd >= 0 && write(fd, junk.data(), junk.size()) == static_cast<ssize_t>(junk.size());
         close(fd);
         return written;
       }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    TestEnvironment env;
    ASSERT_TRUE(c.plant(env.shmName()));
    struct stat planted {};
    ASSERT_EQ(stat(("/dev/shm" + env.shmName()).c_str(), &planted), 0);
    const CliRun run = RunCli({"ports"}, nullptr, kLimitSeconds);
    EXPECT_NE(run.exit, kExitAlarm) << "ports hung";
    EXPECT_EQ(run.exit, 1) << Describe(run);
    ExpectOneErrorLine(run, c.label);
    EXPECT_THAT(run.err, HasSubstr("is not a port table"));
    struct stat now {};
    ASSERT_EQ(stat(("/dev/shm" + env.shmName()).c_str(), &now), 0);
    EXPECT_EQ(now.st_size, planted.st_size);
    EXPECT_EQ(now.st_mode, planted.st_mode);
  }
}

}  // namespace
}  // namespace tandril::clitest
