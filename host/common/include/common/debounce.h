// Gathers a burst of events into one action. A plug-in brings several events (the USB
// device, its interface, the driver binding, the node; udevd repeats each): acting once
// the burst has been quiet for a moment, and never later than a bound after its first
// event, gives one discovery per burst, soon enough even while events keep coming. Times
// are the caller's milliseconds on a monotonic clock, so tests drive it with a fake one.
#pragma once

#include <cstdint>
#include <optional>

namespace tandril::host {

inline constexpr std::uint64_t kSettleMs = 200;    // quiet time that ends a burst
inline constexpr std::uint64_t kMaxDelayMs = 600;  // from a burst's first event to acting

class Debounce {
 public:
  explicit Debounce(std::uint64_t settleMs = kSettleMs, std::uint64_t maxDelayMs = kMaxDelayMs)
      : settleMs_(settleMs), maxDelayMs_(maxDelayMs) {}

  // An event at `nowMs`.
  void Event(std::uint64_t nowMs);

  // How long from `nowMs` until the burst is due (0: due now); nothing when no burst is
  // pending.
  [[nodiscard]] std::optional<std::uint64_t> WaitMs(std::uint64_t nowMs) const;

  // True once for each burst, at or after the time it is due; the burst is then over and
  // later events start another.
  [[nodiscard]] bool TakeDue(std::uint64_t nowMs);

 private:
  std::uint64_t settleMs_;
  std::uint64_t maxDelayMs_;
  bool pending_ = false;
  std::uint64_t firstMs_ = 0;
  std::uint64_t lastMs_ = 0;
};

}  // namespace tandril::host
