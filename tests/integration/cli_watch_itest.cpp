// tandril watch against the virtual printers: the first discovery and the service manager's
// READY=1, a discovery again on SIGHUP that logs what came and went, the port table kept
// attached for other commands meanwhile, and a clean stop on SIGTERM.
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "base/unique_fd.h"
#include "fault_module.h"
#include "support/child_process.h"
#include "support/cli_run.h"

namespace tandril::clitest {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using testsupport::TestEnvironment;
using testsupport::VPrinterMount;
using Clock = std::chrono::steady_clock;

constexpr auto kLimit = std::chrono::seconds(20);  // a hang, not a slow machine

// The service manager's side of sd_notify: a datagram socket the child is told about.
class NotifySocket {
 public:
  explicit NotifySocket(const std::string &path) : path_(path) {
    fd_ = UniqueFd(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    path.copy(address.sun_path, sizeof address.sun_path - 1);
    bound_ = fd_.valid() &&
             bind(fd_.get(), reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0;
  }
  bool ok() const { return bound_; }

  // The next message, or empty after `limit`.
  std::string Next(std::chrono::milliseconds limit) {
    pollfd watch{fd_.get(), POLLIN, 0};
    if (poll(&watch, 1, static_cast<int>(limit.count())) <= 0) {
      return {};
    }
    char buffer[4096];
    const ssize_t n = recv(fd_.get(), buffer, sizeof buffer, 0);
    return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
  }

 private:
  std::string path_;
  UniqueFd fd_;
  bool bound_ = false;
};

// Waits until the log holds `text`.
bool LogShows(const std::string &log, const std::string &text) {
  const auto end = Clock::now() + kLimit;
  while (testsupport::FileText(log).find(text) == std::string::npos) {
    if (Clock::now() > end) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

int CountOf(const std::string &text, std::string_view what) {
  int count = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
    ++count;
  }
  return count;
}

TEST(CliWatch, DiscoversLogsChangesKeepsTheTableAndStopsOnSigterm) {
  VPrinterMount printer;
  ASSERT_TRUE(printer.ok()) << printer.error();
  TestEnvironment env;
  env.WriteRegistry(true, false, &printer);
  ASSERT_TRUE(printer.SetDeviceId(0, faulttest::kListedId) && printer.SetDeviceId(1, "") &&
              printer.SetDeviceId(2, ""));
  NotifySocket notify(env.dir() + "/notify");
  ASSERT_TRUE(notify.ok());
  const std::string log = env.dir() + "/watch.log";
  setenv("NOTIFY_SOCKET", (env.dir() + "/notify").c_str(), 1);
  const int pid = testsupport::StartLogged({testsupport::CliPath(), "watch"}, log);
  unsetenv("NOTIFY_SOCKET");
  ASSERT_GT(pid, 0);

  const std::string ready = notify.Next(kLimit);
  EXPECT_THAT(ready, HasSubstr("READY=1"));
  EXPECT_THAT(ready, HasSubstr("STATUS=watching: 1 printer attached"));
  EXPECT_THAT(testsupport::FileText(log), HasSubstr("LPT1: ZQ Marlin attached (id "));
  EXPECT_EQ(CountOf(printer.Received(0), faulttest::kStatusRequestStart), 1);

  // Another command while the service runs shares its table: the request is not sent again.
  const CliRun discover = RunCli({"discover", "--rescan"}, nullptr, 20);
  EXPECT_EQ(discover.exit, 0) << Describe(discover);
  EXPECT_EQ(CountOf(printer.Received(0), faulttest::kStatusRequestStart), 1);

  // Another printer on LPT1, and one on LPT2: a discovery at SIGHUP logs each change.
  ASSERT_TRUE(printer.SetDeviceId(0, faulttest::kPlainId1) &&
              printer.SetDeviceId(1, faulttest::kPlainId2));
  ASSERT_EQ(kill(pid, SIGHUP), 0);
  EXPECT_TRUE(LogShows(log, "LPT2: Plain Two attached")) << testsupport::FileText(log);
  const std::string changed = testsupport::FileText(log);
  EXPECT_THAT(changed, HasSubstr("LPT1: ZQ Marlin detached (id "));
  EXPECT_THAT(changed, HasSubstr("LPT1: Plain One attached (id "));
  EXPECT_THAT(notify.Next(kLimit), HasSubstr("STATUS=watching: 2 printers attached"));
  // A discovery that finds the same printers logs nothing.
  ASSERT_EQ(kill(pid, SIGHUP), 0);
  EXPECT_THAT(notify.Next(kLimit), HasSubstr("STATUS=watching: 2 printers attached"));
  EXPECT_EQ(CountOf(testsupport::FileText(log), "\n"), CountOf(changed, "\n"));

  const auto stopAt = Clock::now();
  ASSERT_EQ(kill(pid, SIGTERM), 0);
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0 && Clock::now() - stopAt < kLimit) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - stopAt);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_LT(took.count(), 1000);
  EXPECT_EQ(notify.Next(std::chrono::milliseconds(100)), "STOPPING=1");
  EXPECT_THAT(testsupport::FileText(log), Not(HasSubstr("tandril:"))) << "no failure logged";
}

}  // namespace
}  // namespace tandril::clitest
