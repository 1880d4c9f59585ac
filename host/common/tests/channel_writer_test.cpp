// Writing a whole job through the module's write call, which may take less than it is given.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/channel_io.h"

namespace tandril::host {
namespace {

// The fake port: each write takes the next scripted count (clamped to what was asked, or
// more when `overclaim` is set), and the last entry repeats.
struct FakePort {
  std::vector<std::uint32_t> takes;
  std::size_t next = 0;
  std::string received;
  std::uint32_t largestAsk = 0;
  int failAtCall = -1;  // this call reports failure after taking its count
  int calls = 0;
  bool overclaim = false;
};
FakePort *g_port = nullptr;

uint32_t FakeWrite(Channel *, const void *buffer, uint32_t *count) {
  FakePort &port = *g_port;
  g_port->largestAsk = std::max(port.largestAsk, *count);
  const std::uint32_t script = port.takes[std::min(port.next, port.takes.size() - 1)];
  ++port.next;
  const std::uint32_t taken = std::min(script, *count);
  port.received.append(static_cast<const char *>(buffer), taken);
  *count = port.overclaim ? *count + 5 : taken;
  return port.calls++ == port.failAtCall ? TRX_CHANNEL_FAILED : TRX_OK;
}

host::Module FakeModule() {
  host::Module module;
  module.writeChannel = FakeWrite;
  return module;
}

std::string Job(std::size_t size) {
  std::string job;
  for (std::size_t i = 0; i < size; ++i) {
    job += static_cast<char>('a' + i % 26);
  }
  return job;
}

struct WriterCase {
  const char *what;
  std::vector<std::uint32_t> takes;
  int failAtCall;
  SendStatus status;
  std::size_t received;  // bytes the port holds afterwards
};

TEST(ChannelWriter, CarriesOnAfterShortWritesUntilAllIsOutOrTheWriteFails) {
  const std::string job = Job(1000);
  const WriterCase cases[] = {
      {"whole writes", {100000}, -1, SendStatus::kOk, 1000},
      {"pieces and pauses", {7, 0, 0, 3, 1, 0, 50}, -1, SendStatus::kOk, 1000},
      {"one byte at a time", {1}, -1, SendStatus::kOk, 1000},
      {"fails on the third write", {100}, 2, SendStatus::kFailed, 300},
      {"fails at once", {0}, 0, SendStatus::kFailed, 0},
  };
  for (const WriterCase &c : cases) {
    FakePort port;
    port.takes = c.takes;
    port.failAtCall = c.failAtCall;
    g_port = &port;
    const host::Module module = FakeModule();
    ChannelWriter writer(module, nullptr, std::chrono::seconds(30));
    EXPECT_EQ(writer.Send(job), c.status) << c.what;
    EXPECT_EQ(port.received, job.substr(0, c.received)) << c.what;
    EXPECT_EQ(writer.sent(), c.received) << c.what;
    // 30 s of stall time allow writes of at most 300 bytes (50 ms per byte, half the time).
    EXPECT_LE(port.largestAsk, 300u) << c.what;
  }
  g_port = nullptr;
}

TEST(ChannelWriter, GivesUpWhenThePrinterTakesNothingForTheStallTime) {
  FakePort port;
  port.takes = {10, 0};
  g_port = &port;
  const host::Module module = FakeModule();
  // 20 ms of stall time cut the job into 1-byte writes: one goes out, then nothing does.
  ChannelWriter writer(module, nullptr, std::chrono::milliseconds(20));
  int hooks = 0;
  writer.OnEachWrite([&hooks] { ++hooks; });
  EXPECT_EQ(writer.Send(Job(100)), SendStatus::kStalled);
  EXPECT_EQ(writer.sent(), 1u);
  EXPECT_EQ(port.largestAsk, 1u);
  EXPECT_EQ(hooks, port.calls);
  g_port = nullptr;
}

TEST(ChannelWriter, AfterKeepWaitingTheStallClockStartsAgainAndNothingIsLost) {
  FakePort port;
  port.takes = {0};
  g_port = &port;
  const host::Module module = FakeModule();
  // 100 ms: the three writes below that take nothing come well within it after the restart.
  ChannelWriter writer(module, nullptr, std::chrono::milliseconds(100));
  const std::string job = Job(50);
  ASSERT_EQ(writer.Send(job), SendStatus::kStalled);
  ASSERT_EQ(writer.sent(), 0u);
  writer.KeepWaiting();
  // Without the restart the first write that takes nothing would stall again at once.
  port.takes = {0, 0, 0, 1};
  port.next = 0;
  EXPECT_EQ(writer.Send(job), SendStatus::kOk);
  EXPECT_EQ(port.received, job);
  EXPECT_EQ(writer.sent(), job.size());
  g_port = nullptr;
}

TEST(ChannelWriter, NeverCountsMoreThanItAsked) {
  FakePort port;
  port.takes = {100000};
  port.overclaim = true;
  g_port = &port;
  const host::Module module = FakeModule();
  ChannelWriter writer(module, nullptr, std::chrono::seconds(30));
  const std::string job = Job(1000);
  EXPECT_EQ(writer.Send(job), SendStatus::kOk);
  EXPECT_EQ(writer.sent(), job.size());
  EXPECT_EQ(port.received, job);
  g_port = nullptr;
}

TEST(ChannelWriter, WithAStallHookWritesGrowWhileThePrinterTakesThemWhole) {
  const std::string job = Job(512 * 1024);
  struct Case {
    const char *what;
    std::vector<std::uint32_t> takes;
    std::uint32_t largestAsk;
  };
  const Case cases[] = {
      // From 300 bytes (30 s of stall time) up to the 64 KiB the hosts read at a time.
      {"takes everything", {100000}, 64 * 1024},
      // A printer that takes less than asked keeps the writes at their first size.
      {"takes 200 at a time", {200}, 300},
  };
  for (const Case &c : cases) {
    FakePort port;
    port.takes = c.takes;
    g_port = &port;
    const host::Module module = FakeModule();
    ChannelWriter writer(module, nullptr, std::chrono::seconds(30));
    int stalls = 0;
    writer.OnStall([&stalls] { ++stalls; });
    EXPECT_EQ(writer.Send(job), SendStatus::kOk) << c.what;
    EXPECT_TRUE(port.received == job) << c.what;
    EXPECT_EQ(port.largestAsk, c.largestAsk) << c.what;
    EXPECT_EQ(stalls, 0) << c.what;
  }
  g_port = nullptr;
}

// A write that blocks until the test lets it go: the printer stopped mid-write.
struct BlockingPort {
  std::mutex mutex;
  std::condition_variable changed;
  bool blocked = false;  // a write is waiting to be let go
  bool release = false;
  std::string received;
};
BlockingPort *g_blocking = nullptr;

uint32_t BlockingWrite(Channel *, const void *buffer, uint32_t *count) {
  BlockingPort &port = *g_blocking;
  std::unique_lock lock(port.mutex);
  // The first writes go through at once, so the writer grows past its first size; the
  // first one larger than that blocks.
  if (*count > 10 && !port.release) {
    port.blocked = true;
    port.changed.notify_all();
    port.changed.wait(lock, [&] { return port.release; });
  }
  port.received.append(static_cast<const char *>(buffer), *count);
  return TRX_OK;
}

TEST(ChannelWriter, APrinterThatStopsDuringALargeWriteIsReportedWhileTheWriteIsUnderWay) {
  BlockingPort port;
  g_blocking = &port;
  host::Module module;
  module.writeChannel = BlockingWrite;
  // 1 s of stall time: writes start at 10 bytes.
  ChannelWriter writer(module, nullptr, std::chrono::seconds(1));
  std::atomic<int> stalls{0};
  writer.OnStall([&] {
    const std::lock_guard lock(port.mutex);
    // Reported while the write is still blocked.
    if (port.blocked && !port.release) {
      ++stalls;
    }
    port.changed.notify_all();
  });
  const std::string job = Job(1000);
  std::thread sender([&] { EXPECT_EQ(writer.Send(job), SendStatus::kOk); });
  {
    std::unique_lock lock(port.mutex);
    ASSERT_TRUE(port.changed.wait_for(lock, std::chrono::seconds(30), [&] { return stalls > 0; }));
    port.release = true;
    port.changed.notify_all();
  }
  sender.join();
  EXPECT_GE(stalls.load(), 1);
  EXPECT_EQ(port.received, job);
  g_blocking = nullptr;
}

}  // namespace
}  // namespace tandril::host
