// Transfers on a connected loopback socket: what comes back and when, and how a peer that
// closes, resets or stops reading ends them.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "net/socket_close.h"
#include "net/socket_connect.h"
#include "net/socket_io.h"
#include "posix/loopback_pair.h"

namespace tandril::net {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using testsupport::LoopbackListener;

constexpr milliseconds kSlack{900};
constexpr SocketLimits kRead{100, 100};

std::span<const std::byte> Bytes(const std::string &text) {
  return std::as_bytes(std::span(text.data(), text.size()));
}

// The host's end (`host`, as the driver has it: non-blocking) and the printer's.
struct Pair {
  LoopbackListener listener;
  UniqueFd host;
  UniqueFd printer;
  Pair() {
    const Address at = listener.address();
    host = ConnectWithin(std::span(&at, 1)).fd;
    printer = listener.Accept();
  }
};

std::string ReadAll(int fd) {
  std::string out;
  char buffer[65536];
  for (;;) {
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got <= 0) {
      return out;
    }
    out.append(buffer, static_cast<std::size_t>(got));
  }
}

TEST(SocketIo, AReadReturnsAtOnceWhenItsBytesAreThere) {
  Pair p;
  ASSERT_EQ(write(p.printer.get(), "@PJL", 4), 4);
  std::vector<std::byte> buffer(4);
  const auto start = Clock::now();
  const SocketIo got = ReceiveWithin(p.host.get(), buffer, kRead);
  EXPECT_LT(Clock::now() - start, milliseconds(100));
  EXPECT_EQ(got.status, SocketIoStatus::kOk);
  EXPECT_EQ(got.count, 4u);
}

TEST(SocketIo, AReadThatFindsTooFewBytesEndsOnItsTimeoutWithThem) {
  Pair p;
  ASSERT_EQ(write(p.printer.get(), "ab", 2), 2);
  std::vector<std::byte> buffer(64);
  const auto start = Clock::now();
  const SocketIo got = ReceiveWithin(p.host.get(), buffer, kRead);
  const auto took = Clock::now() - start;
  EXPECT_EQ(got.status, SocketIoStatus::kOk);
  EXPECT_EQ(got.count, 2u);
  EXPECT_GE(took, milliseconds(100));
  EXPECT_LT(took, milliseconds(100) + kSlack);
  // Nothing at all: the same wait, no bytes, no failure.
  const SocketIo none = ReceiveWithin(p.host.get(), buffer, kRead);
  EXPECT_EQ(none.status, SocketIoStatus::kOk);
  EXPECT_EQ(none.count, 0u);
}

TEST(SocketIo, APeerThatClosesFailsTheNextReadButNotTheBytesBeforeIt) {
  Pair p;
  ASSERT_EQ(write(p.printer.get(), "last", 4), 4);
  p.printer.reset();
  std::vector<std::byte> buffer(64);
  const SocketIo first = ReceiveWithin(p.host.get(), buffer, kRead);
  EXPECT_EQ(first.status, SocketIoStatus::kOk);
  EXPECT_EQ(first.count, 4u);
  const auto start = Clock::now();
  const SocketIo after = ReceiveWithin(p.host.get(), buffer, kRead);
  EXPECT_EQ(after.status, SocketIoStatus::kClosed);
  EXPECT_LT(Clock::now() - start, milliseconds(100));  // at once, not on the timeout
}

TEST(SocketIo, AResetFailsReadAndWrite) {
  Pair p;
  testsupport::ResetOnClose(p.printer.get());
  p.printer.reset();
  std::vector<std::byte> buffer(8);
  // The reset may reach the host's end a moment after the close.
  SocketIo got = ReceiveWithin(p.host.get(), buffer, {1000, 0});
  EXPECT_EQ(got.status, SocketIoStatus::kFailed);
  EXPECT_EQ(got.err, ECONNRESET);
  const std::string job(1000, 'x');
  got = SendWithin(p.host.get(), Bytes(job), {50'000, 0});
  EXPECT_NE(got.status, SocketIoStatus::kOk);
  EXPECT_EQ(got.count, 0u);
}

TEST(SocketIo, AWriteToAClosedPeerFailsWithoutRaisingSigpipe) {
  // SIGPIPE's default would end this test process: the write must not raise it.
  ASSERT_NE(signal(SIGPIPE, SIG_DFL), SIG_ERR);
  Pair p;
  p.printer.reset();
  const std::string job(4096, 'x');
  SocketIo got{SocketIoStatus::kOk, 0, 0};
  // The first write may still be taken by the kernel; the peer's reset ends the next ones.
  for (int i = 0; i < 50 && got.status == SocketIoStatus::kOk; ++i) {
    got = SendWithin(p.host.get(), Bytes(job), {1000, 0});
    usleep(10'000);
  }
  EXPECT_NE(got.status, SocketIoStatus::kOk);
}

TEST(SocketIo, APeerThatStopsReadingEndsTheWriteOnItsBudgetWithWhatWent) {
  Pair p;
  const std::string job(64 << 20, 'x');
  const auto start = Clock::now();
  const SocketIo got = SendWithin(p.host.get(), Bytes(job), {300, 0});
  const auto took = Clock::now() - start;
  EXPECT_EQ(got.status, SocketIoStatus::kOk);
  EXPECT_GT(got.count, 0u);
  EXPECT_LT(got.count, job.size());
  EXPECT_GE(took, milliseconds(300));
  EXPECT_LT(took, milliseconds(300) + kSlack);
  // What the write counted is what the printer can read, byte for byte.
  shutdown(p.host.get(), SHUT_WR);
  const std::string received = ReadAll(p.printer.get());
  EXPECT_EQ(received.size(), got.count);
}

TEST(SocketIo, AReadWithAGapBoundEndsThatLongAfterTheLastByte) {
  Pair p;
  ASSERT_EQ(write(p.printer.get(), "x", 1), 1);
  std::vector<std::byte> buffer(16);
  const auto start = Clock::now();
  const SocketIo got = ReceiveWithin(p.host.get(), buffer, {5000, 100});
  const auto took = Clock::now() - start;
  EXPECT_EQ(got.count, 1u);
  EXPECT_GE(took, milliseconds(100));
  EXPECT_LT(took, milliseconds(100) + kSlack);
}

// A clock that the deadline reads: each look moves it 60 ms, so a 100 ms budget is spent
// after two looks without any real wait.
std::uint64_t fakeNow = 0;
std::uint64_t SteppingClock() {
  return fakeNow += 60'000'000;
}

TEST(SocketIo, TheDeadlineIsReadOnTheGivenClock) {
  Pair p;
  std::vector<std::byte> buffer(16);
  const auto start = Clock::now();
  const SocketIo got = ReceiveWithin(p.host.get(), buffer, {100, 0}, SteppingClock);
  EXPECT_EQ(got.status, SocketIoStatus::kOk);
  EXPECT_EQ(got.count, 0u);
  // One real poll of at most what the fake clock said was left (40 ms), not 100 ms.
  EXPECT_LT(Clock::now() - start, milliseconds(100));
}

TEST(SocketClose, TheLastBytesArriveThoughThePrinterSentUnreadAnswers) {
  Pair p;
  // The printer answered something the host never reads: a plain close would reset the
  // connection, and the printer would lose what it had not read yet, the end of the job.
  ASSERT_EQ(write(p.printer.get(), "@PJL USTATUS DEVICE\r\n", 21), 21);
  std::string job(4 << 20, '\0');
  for (std::size_t i = 0; i < job.size(); ++i) {
    job[i] = static_cast<char>('a' + i % 26);
  }
  std::string received;
  // The printer reads late and slowly: the host closes with bytes still on their way.
  std::thread reader([&] {
    usleep(100'000);
    received = ReadAll(p.printer.get());
  });
  const SocketIo sent = SendWithin(p.host.get(), Bytes(job), {20'000, 0});
  ASSERT_EQ(sent.count, job.size());
  CloseDrained(p.host.release());
  reader.join();
  EXPECT_EQ(received.size(), job.size());
  EXPECT_TRUE(received == job);
}

TEST(SocketClose, APrinterThatNeverReadsCostsOnlyTheDrainBudget) {
  Pair p;
  const std::string job(64 << 20, 'x');
  (void)SendWithin(p.host.get(), Bytes(job), {100, 0});
  const auto start = Clock::now();
  CloseDrained(p.host.release(), 300);
  const auto took = Clock::now() - start;
  EXPECT_GE(took, milliseconds(300));
  EXPECT_LT(took, milliseconds(300) + kSlack);
}

}  // namespace
}  // namespace tandril::net
