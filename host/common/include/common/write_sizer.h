// How much a job's next write asks the printer to take.
#pragma once

#include <chrono>
#include <cstdint>

namespace tandril::host {

// Doubles while the printer takes whole writes quickly, halves when it takes only part of
// one, and stays between `base` and `max`. A write the printer took whole but slowly leaves
// the size as it is.
class WriteSizer {
 public:
  // A whole write that took at most this long counts as kept up with.
  static constexpr std::chrono::milliseconds kKeptUp{20};

  WriteSizer(std::uint32_t base, std::uint32_t max);

  [[nodiscard]] std::uint32_t next() const { return next_; }
  [[nodiscard]] std::uint32_t base() const { return base_; }

  // What the last write asked, what it moved and how long it took.
  void After(std::uint32_t asked, std::uint32_t moved, std::chrono::nanoseconds took);

 private:
  std::uint32_t base_;
  std::uint32_t max_;
  std::uint32_t next_;
};

}  // namespace tandril::host
