// A transfer that waits runs with the finest timer slack and a short scheduler slice, and
// gives the thread its own back.
#include "time/timer_slack.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "platform/platform.h"
#include "platform/posix/port_handles.h"

namespace tandril {
namespace {

long Slack() {
  return prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0);
}

// Sets the thread's slack for the test and puts the default back afterwards.
class TimerSlackTest : public ::testing::Test {
 protected:
  void SetUp() override { before_ = Slack(); }
  void TearDown() override { (void)prctl(PR_SET_TIMERSLACK, before_, 0, 0, 0); }

 private:
  long before_ = 0;
};

TEST_F(TimerSlackTest, IsFinestWhileHeldAndTheThreadsOwnAfterwards) {
  for (const long own : {50'000L, 12'345L, 1L}) {
    ASSERT_EQ(prctl(PR_SET_TIMERSLACK, own, 0, 0, 0), 0);
    {
      const posix::FineTimerSlack fine;
      EXPECT_EQ(Slack(), 1) << own;
    }
    EXPECT_EQ(Slack(), own);
  }
}

// The main thread's slack as another thread sees it.
long MainThreadSlack() {
  std::ifstream file("/proc/self/timerslack_ns");
  long slack = -1;
  file >> slack;
  return slack;
}

// The main thread's scheduler slice in ns, as the kernel shows it ("se.slice"); -1 where it
// shows none.
long long MainThreadSlice() {
  std::ifstream file("/proc/self/sched");
  for (std::string line; std::getline(file, line);) {
    if (line.rfind("se.slice", 0) == 0) {
      return std::stoll(line.substr(line.find(':') + 1));
    }
  }
  return -1;
}

TEST_F(TimerSlackTest, ATransferWaitsWithTheFinestSlackAndLeavesTheThreadsOwn) {
  ASSERT_EQ(getpid(), static_cast<pid_t>(syscall(SYS_gettid))) << "runs on the main thread";
  int ends[2];
  ASSERT_EQ(pipe2(ends, O_CLOEXEC | O_NONBLOCK), 0);
  const int writeEnd = ends[1];
  const PortHandle port = posix::RegisterPort(ports::DeviceFile(ends[0]));
  ASSERT_NE(port, PortHandle::kNone);
  platform::PortTimeouts timeouts{};
  timeouts.readConstantMs = 300;
  ASSERT_TRUE(platform::SetPortTimeouts(port, timeouts));
  ASSERT_EQ(prctl(PR_SET_TIMERSLACK, 23'456L, 0, 0, 0), 0);
  ASSERT_EQ(MainThreadSlack(), 23'456L);
  const long long slice = MainThreadSlice();
  std::atomic<bool> done{false};
  std::atomic<bool> sawFinest{false};
  std::atomic<long long> shortestSlice{slice};
  std::thread watcher([&] {
    while (!done) {
      sawFinest = sawFinest || MainThreadSlack() == 1;
      shortestSlice = std::min<long long>(shortestSlice, MainThreadSlice());
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  std::array<std::byte, 8> buffer{};
  const platform::IoResult read = platform::ReadPortDevice(port, buffer);  // waits out 300 ms
  done = true;
  watcher.join();
  EXPECT_TRUE(sawFinest);
  EXPECT_EQ(read.status, platform::IoStatus::kOk);
  EXPECT_EQ(read.count, 0u);
  EXPECT_EQ(Slack(), 23'456L);
  // A kernel that shows the slice: 100 us while waiting (so the thread runs within that of
  // its deadline on busy cores), the thread's own afterwards.
  if (slice > 100'000) {
    EXPECT_EQ(shortestSlice, 100'000);
    EXPECT_EQ(MainThreadSlice(), slice);
  }
  platform::ClosePortDevice(port);
  close(writeEnd);
}

}  // namespace
}  // namespace tandril
