// Loans of a port's descriptor taken by many threads at once, without the table's lock:
// timeouts changed meanwhile are seen whole, and a close among running transfers closes the
// descriptor and frees its row after the last of them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "platform/posix/port_handles.h"

namespace tandril {
namespace {

constexpr int kThreads = 4;

bool SameTimeouts(const ports::Timeouts &a, const platform::PortTimeouts &b) {
  return a.readIntervalMs == b.readIntervalMs && a.readPerByteMs == b.readPerByteMs &&
         a.readConstantMs == b.readConstantMs && a.writePerByteMs == b.writePerByteMs &&
         a.writeConstantMs == b.writeConstantMs;
}

TEST(PortLoanTest, TimeoutsChangedDuringLoansAreSeenWholeNeverMixed) {
  const PortHandle port =
      posix::RegisterPort(ports::DeviceFile(open("/dev/null", O_RDWR | O_CLOEXEC)));
  ASSERT_NE(port, PortHandle::kNone);
  const std::array<platform::PortTimeouts, 2> settings = {
      platform::PortTimeouts{1, 2, 3, 4, 5},
      platform::PortTimeouts{100, 200, 300, 400, 500},
  };
  ASSERT_TRUE(platform::SetPortTimeouts(port, settings[0]));
  std::atomic<bool> stop{false};
  std::atomic<int> mixed{0};
  std::atomic<long> loans{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < kThreads; ++t) {
    readers.emplace_back([&] {
      while (!stop.load()) {
        const posix::PortLoan loan(port);
        const ports::Timeouts seen = loan.Timeouts();
        if (!loan.valid() ||
            (!SameTimeouts(seen, settings[0]) && !SameTimeouts(seen, settings[1]))) {
          ++mixed;
        }
        ++loans;
      }
    });
  }
  for (int i = 0; i < 200000 || loans.load() < 10000; ++i) {
    ASSERT_TRUE(platform::SetPortTimeouts(port, settings[static_cast<std::size_t>(i % 2)]));
  }
  stop = true;
  for (std::thread &reader : readers) {
    reader.join();
  }
  EXPECT_EQ(mixed.load(), 0) << "of " << loans.load() << " loans";
  platform::ClosePortDevice(port);
}

TEST(PortLoanTest, ACloseAmongRunningTransfersClosesTheDescriptorAfterTheLast) {
  for (int round = 0; round < 20; ++round) {
    const int fd = open("/dev/zero", O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const PortHandle port = posix::RegisterPort(ports::DeviceFile(fd));
    ASSERT_NE(port, PortHandle::kNone);
    std::atomic<int> started{0};
    std::atomic<int> failedBeforeClose{0};
    std::atomic<bool> closed{false};
    std::vector<std::thread> workers;
    for (int t = 0; t < kThreads; ++t) {
      workers.emplace_back([&, t] {
        std::array<std::byte, 64> buffer{};
        ++started;
        for (;;) {
          const bool wasClosed = closed.load();
          const platform::IoResult r = t % 2 == 0 ? platform::ReadPortDevice(port, buffer)
                                                  : platform::WritePortDevice(port, buffer);
          if (r.status != platform::IoStatus::kOk) {
            if (!wasClosed && !closed.load()) {
              ++failedBeforeClose;
            }
            return;  // closed: every later transfer fails too
          }
          if (r.count != buffer.size()) {
            ++failedBeforeClose;
          }
        }
      });
    }
    while (started.load() < kThreads) {
      std::this_thread::yield();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    closed = true;
    platform::ClosePortDevice(port);
    for (std::thread &worker : workers) {
      worker.join();
    }
    EXPECT_EQ(failedBeforeClose.load(), 0);
    // Closed by now (the last loan closed it if a transfer held it), and its row free
    // again: more rounds than the table has rows each find one.
    EXPECT_EQ(fcntl(fd, F_GETFD), -1) << "round " << round;
    EXPECT_FALSE(posix::PortLoan(port).valid());
    EXPECT_EQ(platform::WritePortDevice(port, std::array<std::byte, 1>{}).status,
              platform::IoStatus::kFailed);
  }
}

}  // namespace
}  // namespace tandril
