// tandril demo: the walk on virtual printers, and that it never leaves a mount behind.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/cli_run.h"
#include "support/vprinter_mount.h"

namespace tandril::clitest {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using testsupport::CliPath;

// A directory of the test's own that the demo makes its temporary files in (TMPDIR), so
// that demos run by other tests at the same time cannot be mistaken for this one.
class DemoHome {
 public:
  DemoHome() {
    char pattern[] = "/tmp/tandril-cli-demo.XXXXXX";
    if (mkdtemp(pattern) != nullptr) {
      dir_ = pattern;
      setenv("TMPDIR", dir_.c_str(), 1);
    }
  }
  ~DemoHome() {
    unsetenv("TMPDIR");
    if (!dir_.empty()) {
      std::filesystem::remove_all(dir_);
    }
  }
  DemoHome(const DemoHome &) = delete;
  DemoHome &operator=(const DemoHome &) = delete;

  [[nodiscard]] const std::string &dir() const { return dir_; }

  // Mount points below the directory, from /proc/self/mounts.
  [[nodiscard]] std::vector<std::string> Mounts() const {
    std::ifstream mounts("/proc/self/mounts");
    std::vector<std::string> found;
    std::string line;
    while (std::getline(mounts, line)) {
      if (line.find(" " + dir_ + "/") != std::string::npos) {
        found.push_back(line);
      }
    }
    return found;
  }

  // What the demo left in the directory.
  [[nodiscard]] std::vector<std::string> Leftovers() const {
    std::vector<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(dir_)) {
      names.push_back(entry.path().filename());
    }
    return names;
  }

 private:
  std::string dir_;
};

TEST(CliDemo, WalksTheRoadAndLeavesNothingBehind) {
  ASSERT_EQ(access("/dev/fuse", R_OK | W_OK), 0) << "the demo needs /dev/fuse";
  const DemoHome home;
  ASSERT_FALSE(home.dir().empty());
  const CliRun run = RunCli({"demo"});
  EXPECT_EQ(run.exit, 0) << Describe(run);
  EXPECT_EQ(run.err, "");
  EXPECT_THAT(run.out, HasSubstr("LPT1 (ZQ Marlin) received 92 bytes"));
  EXPECT_THAT(run.out, HasSubstr("LPT2 (Orvale P20) received nothing"));
  EXPECT_THAT(run.out, HasSubstr("CODE     "));
  EXPECT_THAT(run.out, HasSubstr("Done"));
  EXPECT_THAT(run.out, HasSubstr(home.dir()));
  EXPECT_THAT(home.Mounts(), IsEmpty());
  EXPECT_THAT(home.Leftovers(), IsEmpty());
}

TEST(CliDemo, CleansUpWhenInterrupted) {
  ASSERT_EQ(access("/dev/fuse", R_OK | W_OK), 0) << "the demo needs /dev/fuse";
  const DemoHome home;
  ASSERT_FALSE(home.dir().empty());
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
  while (home.Mounts().empty() && std::chrono::steady_clock::now() < until) {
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
  EXPECT_THAT(home.Mounts(), IsEmpty()) << out;
  EXPECT_THAT(home.Leftovers(), IsEmpty()) << out;
}

}  // namespace
}  // namespace tandril::clitest
