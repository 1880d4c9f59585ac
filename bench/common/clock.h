// Clocks the benchmarks read: wall time on the monotonic clock and this process's CPU time.
#pragma once

#include <time.h>

#include <cstdint>

namespace tandril::bench {

inline std::int64_t ToNs(const timespec &t) {
  return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

// Monotonic wall time in nanoseconds.
inline std::int64_t WallNs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return ToNs(t);
}

// CPU time of every thread of this process, user and system, in nanoseconds.
inline std::int64_t CpuNs() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return ToNs(t);
}

inline double NsToMs(std::int64_t ns) {
  return static_cast<double>(ns) / 1e6;
}

}  // namespace tandril::bench
