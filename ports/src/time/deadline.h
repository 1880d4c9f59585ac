// The deadline arithmetic of port transfers, on the monotonic clock.
#pragma once

#include <time.h>

#include <cstddef>
#include <cstdint>

namespace tandril::posix {

// Nanoseconds on a monotonic clock. Tests pass a clock of their own.
using MonotonicClock = std::uint64_t (*)();

[[nodiscard]] std::uint64_t MonotonicNowNs();

// The time a transfer of `count` bytes may take: constantMs + count * perByteMs, in 64 bits,
// so no count and no setting can wrap it into a short wait.
[[nodiscard]] std::uint64_t TransferBudgetMs(std::uint32_t constantMs, std::uint32_t perByteMs,
                                             std::size_t count);

// A point in time some milliseconds after it was made. Checking it again after an
// interrupted wait neither shortens nor lengthens it: it only ever compares with the clock.
struct Deadline {
  std::uint64_t endNs;
  MonotonicClock clock;
};

[[nodiscard]] Deadline DeadlineAfter(std::uint64_t ms, MonotonicClock clock = MonotonicNowNs);
// The same, counted from `startNs`, a reading of `clock` taken earlier.
[[nodiscard]] Deadline DeadlineAfterStart(std::uint64_t startNs, std::uint64_t ms,
                                          MonotonicClock clock = MonotonicNowNs);

// Nanoseconds left; zero once the deadline has passed.
[[nodiscard]] std::uint64_t RemainingNs(const Deadline &deadline);

// `ns` nanoseconds as the timespec poll and sleep calls take.
[[nodiscard]] timespec ToTimespec(std::uint64_t ns);

[[nodiscard]] inline bool Expired(const Deadline &deadline) {
  return RemainingNs(deadline) == 0;
}

}  // namespace tandril::posix
