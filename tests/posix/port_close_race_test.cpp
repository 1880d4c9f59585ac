// Closing a port while another thread's transfer on it is under way: the transfer keeps its
// own descriptor to the end, and no file opened meanwhile can take over its number.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "base/unique_fd.h"
#include "platform/platform.h"
#include "platform/posix/port_handles.h"
#include "port/port_access.h"
#include "posix/posix_test_env.h"

namespace tandril {
namespace {

using std::chrono::milliseconds;

// The scheduler state of thread `tid` of this process ('S' while it sleeps in a wait).
char ThreadState(pid_t tid) {
  std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string line;
  std::getline(stat, line);
  const std::size_t close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() ? line[close + 2] : '?';
}

TEST(PortCloseRaceTest, AWriteInFlightWhenItsPortClosesNeverLandsInALaterFile) {
  posixtest::PosixTestEnv env;
  int ends[2];
  ASSERT_EQ(pipe2(ends, O_CLOEXEC | O_NONBLOCK), 0);
  const UniqueFd printer(ends[0]);  // the far side: reads what the port writes
  const int portFd = ends[1];
  // A full pipe: the write below waits for room (up to 50 ms a byte).
  const std::vector<char> filler(1 << 16, 'f');
  while (write(portFd, filler.data(), filler.size()) > 0) {
  }
  const PortHandle port = posix::RegisterPort(ports::DeviceFile(portFd));
  ASSERT_NE(port, PortHandle::kNone);
  ASSERT_TRUE(platform::SetPortTimeouts(port, kPortTimeouts));

  const std::string payload(200, 'p');
  std::atomic<pid_t> writerTid{0};
  platform::IoResult result{};
  std::thread writer([&] {
    writerTid = static_cast<pid_t>(syscall(SYS_gettid));
    result = platform::WritePortDevice(port, std::as_bytes(std::span(payload)));
  });
  // Wait until the writer sleeps in its transfer's wait.
  for (int i = 0; i < 5000 && (writerTid == 0 || ThreadState(writerTid) != 'S'); ++i) {
    std::this_thread::sleep_for(milliseconds(1));
  }
  ASSERT_EQ(ThreadState(writerTid), 'S');

  // Another thread closes the port, then files are opened until one gets the number the
  // port had (with the number free, the first lowest-free open soon does).
  platform::ClosePortDevice(port);
  const std::string laterPath = env.Path("later");
  std::vector<UniqueFd> later;
  bool numberReused = false;
  for (int i = 0; i < 64 && !numberReused; ++i) {
    later.emplace_back(open(laterPath.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
    numberReused = later.back().get() == portFd;
  }
  EXPECT_FALSE(numberReused) << "a new file took the number of a port still in use";

  // The printer makes room: the write goes on, to the printer, and ends.
  std::vector<char> chunk(filler.size());
  std::string received;
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (received.size() < payload.size() && std::chrono::steady_clock::now() < giveUp) {
    const ssize_t n = read(printer.get(), chunk.data(), chunk.size());
    if (n == 0) {
      break;  // the write end is closed
    }
    if (n < 0) {
      std::this_thread::sleep_for(milliseconds(1));
      continue;
    }
    // What follows the filler is the payload.
    for (ssize_t k = 0; k < n; ++k) {
      if (chunk[static_cast<std::size_t>(k)] == 'p') {
        received += 'p';
      }
    }
  }
  writer.join();
  EXPECT_EQ(result.status, platform::IoStatus::kOk);
  EXPECT_EQ(result.count, payload.size());
  EXPECT_EQ(received, payload);
  std::ifstream laterFile(laterPath);
  const std::string landed((std::istreambuf_iterator<char>(laterFile)), {});
  EXPECT_EQ(landed, "") << "the port's bytes landed in an unrelated file";

  // The transfer over, the port is closed for good: the printer sees the end of the pipe,
  // and the handle names nothing.
  ssize_t n = 0;
  while ((n = read(printer.get(), chunk.data(), chunk.size())) > 0) {
  }
  EXPECT_EQ(n, 0);
  EXPECT_EQ(platform::WritePortDevice(port, std::as_bytes(std::span(payload))).status,
            platform::IoStatus::kFailed);
}

}  // namespace
}  // namespace tandril
