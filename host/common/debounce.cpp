/*
 * Stores only a burst's first and latest times and derives the due time on each query, so a new
 * event needs no rescheduling.
 */
#include "common/debounce.h"

#include <algorithm>

namespace tandril::host {

void Debounce::Event(std::uint64_t nowMs) {
  if (!pending_) {
    pending_ = true;
    firstMs_ = nowMs;
  }
  lastMs_ = std::max(lastMs_, nowMs);
}

std::optional<std::uint64_t> Debounce::WaitMs(std::uint64_t nowMs) const {
  if (!pending_) {
    return std::nullopt;
  }
  // With 200 and 600, a burst begun at 0 and last fed at 550 is due at 600, not 750.
  const std::uint64_t due = std::min(lastMs_ + settleMs_, firstMs_ + maxDelayMs_);
  return due > nowMs ? due - nowMs : 0;
}

bool Debounce::TakeDue(std::uint64_t nowMs) {
  const std::optional<std::uint64_t> wait = WaitMs(nowMs);
  if (!wait || *wait > 0) {
    return false;
  }
  // firstMs_ can stay stale, since the next Event overwrites it.
  pending_ = false;
  return true;
}

}  // namespace tandril::host
