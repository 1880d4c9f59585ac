/*
 * Computes deadlines as absolute nanoseconds on the clock the caller supplies. A budget in
 * milliseconds becomes an end time once, and later checks compare that end with a new reading.
 * Sums and products that would overflow stop at the largest 64-bit value.
 */
#include "time/deadline.h"

#include <time.h>

#include <limits>

namespace tandril::posix {
namespace {

constexpr std::uint64_t kNsPerMs = 1'000'000;
constexpr std::uint64_t kNsPerSecond = 1'000'000'000;
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

std::uint64_t SaturatingAdd(std::uint64_t a, std::uint64_t b) {
  return b > kMax - a ? kMax : a + b;
}

}  // namespace

std::uint64_t MonotonicNowNs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::uint64_t>(now.tv_sec) * kNsPerSecond +
         static_cast<std::uint64_t>(now.tv_nsec);
}

std::uint64_t TransferBudgetMs(std::uint32_t constantMs, std::uint32_t perByteMs,
                               std::size_t count) {
  const std::uint64_t n = count;
  const std::uint64_t perByte = perByteMs;
  // Dividing tests for overflow without causing it, and the zero check guards the division. With
  // 500 ms constant and 2 ms per byte, 1000 bytes give 2500 ms.
  const std::uint64_t bytesMs = (perByte != 0 && n > kMax / perByte) ? kMax : n * perByte;
  return SaturatingAdd(bytesMs, constantMs);
}

Deadline DeadlineAfter(std::uint64_t ms, MonotonicClock clock) {
  return DeadlineAfterStart(clock(), ms, clock);
}

Deadline DeadlineAfterStart(std::uint64_t startNs, std::uint64_t ms, MonotonicClock clock) {
  const std::uint64_t span = ms > kMax / kNsPerMs ? kMax : ms * kNsPerMs;
  return Deadline{SaturatingAdd(startNs, span), clock};
}

std::uint64_t RemainingNs(const Deadline &deadline) {
  const std::uint64_t now = deadline.clock();
  // Compared before subtracting, since an unsigned difference would wrap to a huge wait.
  return now >= deadline.endNs ? 0 : deadline.endNs - now;
}

timespec ToTimespec(std::uint64_t ns) {
  return timespec{static_cast<time_t>(ns / kNsPerSecond), static_cast<long>(ns % kNsPerSecond)};
}

}  // namespace tandril::posix
