#include "time/deadline.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace tandril::posix {
namespace {

constexpr std::uint64_t kMs = 1'000'000;
std::uint64_t g_now = 0;
std::uint64_t FakeNow() {
  return g_now;
}

TEST(DeadlineTest, CountsDownOnTheClockAndNeverComesEarly) {
  g_now = 5 * kMs;
  const Deadline deadline = DeadlineAfter(100, FakeNow);
  EXPECT_EQ(RemainingNs(deadline), 100 * kMs);
  // 99.5 of 100 ms are gone: rounding to whole milliseconds would expire too early here.
  g_now += 99 * kMs + kMs / 2;
  EXPECT_FALSE(Expired(deadline));
  EXPECT_EQ(RemainingNs(deadline), kMs / 2);
  g_now += kMs / 2;
  EXPECT_TRUE(Expired(deadline));
  g_now += 1000 * kMs;
  EXPECT_EQ(RemainingNs(deadline), 0u);
}

TEST(DeadlineTest, ZeroMillisecondsHasAlreadyPassed) {
  g_now = 7;
  EXPECT_TRUE(Expired(DeadlineAfter(0, FakeNow)));
}

TEST(DeadlineTest, HugeSpansAndLateClocksSaturateInsteadOfWrapping) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  g_now = kMax - kMs;
  // Only 1 ms is left before the clock's maximum, so the deadline stops there; a wrapped sum would
  // already have passed.
  const Deadline late = DeadlineAfter(10, FakeNow);
  EXPECT_FALSE(Expired(late));
  EXPECT_EQ(RemainingNs(late), kMs);
  g_now = 1;
  const Deadline forever = DeadlineAfter(kMax, FakeNow);
  EXPECT_EQ(RemainingNs(forever), kMax - 1);
}

struct BudgetCase {
  std::uint32_t constantMs;
  std::uint32_t perByteMs;
  std::size_t count;
  std::uint64_t expected;
};

TEST(DeadlineTest, TransferBudgetIsComputedWithoutWrapping) {
  // With all three at UINT32_MAX the sum is (2^32 - 1) * 2^32, which still fits 64 bits and must
  // be exact; only the last case saturates.
  const BudgetCase cases[] = {
      {100, 0, 4096, 100},  // the port's read: constant only
      {0, 50, 92, 4600},    // the status request's write
      {0, 50, 0, 0},
      // 50 * 2^32 bytes would wrap a 32-bit product into a short wait.
      {0, 50, std::size_t{1} << 32, 50ull << 32},
      {UINT32_MAX, UINT32_MAX, UINT32_MAX, 0xFFFFFFFFull * 0xFFFFFFFFull + 0xFFFFFFFFull},
      {7, UINT32_MAX, std::numeric_limits<std::size_t>::max(),
       std::numeric_limits<std::uint64_t>::max()},
  };
  for (const BudgetCase &c : cases) {
    EXPECT_EQ(TransferBudgetMs(c.constantMs, c.perByteMs, c.count), c.expected)
        << c.constantMs << " + " << c.count << " * " << c.perByteMs;
  }
}

}  // namespace
}  // namespace tandril::posix
