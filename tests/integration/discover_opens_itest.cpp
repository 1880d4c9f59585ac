// How often `tandril discover` touches the settings file and each port, counted with
// inotify (every open of a watched file is one IN_OPEN event; a stat is none): the settings
// are read at most twice (the module's enumeration, the command's own look), and each port
// is opened once (the module's probe), also when the command then explains why a port gave
// nothing.
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <map>
#include <string>
#include <vector>

#include "support/cli_run.h"

namespace tandril::clitest {
namespace {

using testsupport::TestEnvironment;
using testsupport::VPrinterMount;

// Counts the opens of each file in the folders it watches, by name.
class OpenCounter {
 public:
  OpenCounter() : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}
  ~OpenCounter() {
    if (fd_ >= 0) {
      close(fd_);
    }
  }
  bool Watch(const std::string &dir) {
    const int wd = inotify_add_watch(fd_, dir.c_str(), IN_OPEN);
    if (wd < 0) {
      return false;
    }
    dirs_[wd] = dir;
    return true;
  }
  // Every open since the last call, as "DIR/NAME" -> count.
  std::map<std::string, int> Take() {
    std::map<std::string, int> opens;
    alignas(inotify_event) char buffer[16384];
    for (;;) {
      const ssize_t n = read(fd_, buffer, sizeof buffer);
      if (n <= 0) {
        return opens;
      }
      for (ssize_t at = 0; at < n;) {
        const auto *event = reinterpret_cast<const inotify_event *>(buffer + at);
        if ((event->mask & IN_OPEN) != 0 && event->len > 0) {
          ++opens[dirs_[event->wd] + "/" + event->name];
        }
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
  }

 private:
  int fd_;
  std::map<int, std::string> dirs_;
};

constexpr const char *kApplets =
    "HKEY_LOCAL_MACHINE\\Software\\Veltrane\\ZQ Kestrune\\Applet Manager\\Applets\\Transport\\";

// A settings file with the PJL switch on and LPT1..3 mapped to `devices`, left to settle:
// the readers keep a file's text only once its times are 100 ms behind the clock (a file
// written a moment ago is read afresh by design, ctime included, which no one can set back).
void WriteSettings(const TestEnvironment &env, const std::array<std::string, 3> &devices) {
  std::string text = std::string("REGEDIT4\n\n[") + kApplets +
                     "Tandril]\n\"Enumerate\"=dword:00000001\n\n"
                     "[HKEY_LOCAL_MACHINE\\Software\\Tandril\\Ports]\n";
  for (int i = 0; i < 3; ++i) {
    text +=
        "\"LPT" + std::to_string(i + 1) + "\"=\"" + devices[static_cast<std::size_t>(i)] + "\"\n";
  }
  WriteFile(env.registryPath(), text);
  usleep(250'000);
}

TEST(DiscoverOpens, EmptyPortsAreExplainedFromTheModulesOwnLook) {
  TestEnvironment env;
  // Two plain files (they open, and give no device ID) and one missing node.
  const std::string ports = env.dir() + "/ports";
  ASSERT_EQ(mkdir(ports.c_str(), 0700), 0);
  const std::array<std::string, 3> devices = {ports + "/lp0", ports + "/lp1", ports + "/lp2"};
  for (int i = 0; i < 2; ++i) {
    WriteFile(devices[static_cast<std::size_t>(i)], "");
  }
  WriteSettings(env, devices);
  OpenCounter counter;
  ASSERT_TRUE(counter.Watch(env.dir()));
  ASSERT_TRUE(counter.Watch(ports));

  for (const std::vector<std::string> &args :
       {std::vector<std::string>{"discover"}, std::vector<std::string>{"discover", "--rescan"}}) {
    (void)counter.Take();
    const CliRun run = RunCli(args, nullptr, 60);
    // Every port is explained, each with what the module saw.
    EXPECT_NE(run.out.find("LPT1: " + devices[0] + " reports no device ID"), std::string::npos)
        << run.out << run.err;
    EXPECT_NE(run.out.find("LPT2: " + devices[1] + " reports no device ID"), std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("LPT3: no device file " + devices[2]), std::string::npos) << run.out;
    std::map<std::string, int> opens = counter.Take();
    EXPECT_GE(opens[env.registryPath()], 1) << args.back();
    EXPECT_LE(opens[env.registryPath()], 2) << args.back();
    EXPECT_EQ(opens[devices[0]], 1) << args.back();
    EXPECT_EQ(opens[devices[1]], 1) << args.back();
  }
}

TEST(DiscoverOpens, FoundPrintersAreOpenedOnceEach) {
  VPrinterMount printer;
  ASSERT_TRUE(printer.ok()) << printer.error();
  TestEnvironment env;
  WriteSettings(env, {printer.DevicePath(0), printer.DevicePath(1), printer.DevicePath(2)});
  OpenCounter counter;
  ASSERT_TRUE(counter.Watch(env.dir()));
  ASSERT_TRUE(counter.Watch(printer.dir()));

  const CliRun run = RunCli({"discover", "--rescan"}, nullptr, 60);
  EXPECT_EQ(run.exit, 0) << run.out << run.err;
  std::map<std::string, int> opens = counter.Take();
  EXPECT_LE(opens[env.registryPath()], 2);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(opens[printer.DevicePath(i)], 1) << printer.DevicePath(i) << "\n" << run.out;
  }
}

}  // namespace
}  // namespace tandril::clitest
