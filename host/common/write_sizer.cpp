#include "common/write_sizer.h"

#include <algorithm>

namespace tandril::host {

WriteSizer::WriteSizer(std::uint32_t base, std::uint32_t max)
    : base_(std::max<std::uint32_t>(base, 1)), max_(std::max(max, base_)), next_(base_) {}

void WriteSizer::After(std::uint32_t asked, std::uint32_t moved, std::chrono::nanoseconds took) {
  if (moved < asked) {
    next_ = std::max(base_, next_ / 2);
  } else if (asked >= next_ && took <= kKeptUp) {
    // Only a write of the full size says the printer keeps up with it: the tail of a
    // block is smaller.
    next_ = next_ > max_ / 2 ? max_ : next_ * 2;
  }
}

}  // namespace tandril::host
