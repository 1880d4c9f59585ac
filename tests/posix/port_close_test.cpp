// Closing a port lets output the driver has queued go out first, for a bounded time.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <span>
#include <string>
#include <thread>

#include "platform/platform.h"
#include "port/port_access.h"
#include "posix/posix_test_env.h"

namespace tandril {
namespace {

using posixtest::PosixTestEnv;
using Clock = std::chrono::steady_clock;

constexpr double kDrainBoundMs = 1000;
constexpr double kSlackMs = 1500;  // a loaded machine

double MsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// A FIFO mapped to LPT1 with a reader; `Fill` writes through the port and then leaves no room
// in the FIFO, as a printer that has stopped taking data leaves the driver's queue full.
struct FifoPort {
  explicit FifoPort(PosixTestEnv &env) {
    const std::string path = env.dir() + "/fifo";
    mkfifo(path.c_str(), 0600);
    reader = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    env.MapPorts({{0, path}});
    handle = OpenPort("LPT1");
    filler = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  }
  ~FifoPort() {
    close(reader);
    close(filler);
  }
  void Fill() const {
    const std::byte first{'j'};
    const platform::IoResult written = platform::WritePortDevice(handle, std::span(&first, 1));
    EXPECT_EQ(written.count, 1u);
    FillFromOutside();
  }
  // The FIFO full, and nothing written through the port.
  void FillFromOutside() const {
    const std::string block(4096, 'x');
    while (write(filler, block.data(), block.size()) > 0) {
    }
  }
  void Drain() const {
    char buffer[4096];
    while (read(reader, buffer, sizeof buffer) > 0) {
    }
  }
  int reader = -1;
  int filler = -1;
  PortHandle handle = PortHandle::kNone;
};

TEST(PortCloseTest, ClosesAtOnceWhenNothingIsQueued) {
  PosixTestEnv env;
  FifoPort port(env);
  ASSERT_NE(port.handle, PortHandle::kNone);
  const auto start = Clock::now();
  ReleasePort(port.handle);
  EXPECT_LT(MsSince(start), kDrainBoundMs / 2);
}

// Only writes queue output: a port nothing was written to closes without waiting, however
// full the device says it is.
TEST(PortCloseTest, ClosesAtOnceWhenNothingWasWritten) {
  PosixTestEnv env;
  FifoPort port(env);
  ASSERT_NE(port.handle, PortHandle::kNone);
  port.FillFromOutside();
  const auto start = Clock::now();
  ReleasePort(port.handle);
  EXPECT_LT(MsSince(start), kDrainBoundMs / 2);
}

TEST(PortCloseTest, WaitsForQueuedOutputThenClosesAnyway) {
  PosixTestEnv env;
  FifoPort port(env);
  ASSERT_NE(port.handle, PortHandle::kNone);
  port.Fill();
  const auto start = Clock::now();
  ReleasePort(port.handle);
  const double took = MsSince(start);
  EXPECT_GE(took, kDrainBoundMs);
  EXPECT_LT(took, kDrainBoundMs + kSlackMs);
}

TEST(PortCloseTest, ClosesAsSoonAsTheQueueEmpties) {
  PosixTestEnv env;
  FifoPort port(env);
  ASSERT_NE(port.handle, PortHandle::kNone);
  port.Fill();
  std::thread printer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    port.Drain();
  });
  const auto start = Clock::now();
  ReleasePort(port.handle);
  const double took = MsSince(start);
  printer.join();
  EXPECT_GE(took, 150);
  EXPECT_LT(took, kDrainBoundMs);
}

}  // namespace
}  // namespace tandril
