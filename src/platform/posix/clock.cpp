/*
 * Derives the core's millisecond count from the system's monotonic clock.
 */
#include <time.h>

#include "platform/platform.h"

namespace tandril::platform {

std::uint32_t TickCountMs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  const std::uint64_t ms = static_cast<std::uint64_t>(now.tv_sec) * 1000u +
                           static_cast<std::uint64_t>(now.tv_nsec) / 1000000u;
  // Keeps the low 32 bits, so the count wraps about every 49.7 days.
  return static_cast<std::uint32_t>(ms);
}

}  // namespace tandril::platform
