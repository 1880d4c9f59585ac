#include "port/status_request.h"

#include <algorithm>
#include <cstddef>
#include <span>

#include "platform/platform.h"

namespace tandril {

std::uint32_t SendStatusRequest(PortHandle handle, std::string_view model) {
  if (!GetsStatusRequest(model)) {
    return 1;
  }
  const std::span<const std::byte> request =
      std::as_bytes(std::span(kStatusRequest.data(), kStatusRequest.size()));
  std::size_t position = 0;
  std::size_t remaining = request.size();
  const std::uint32_t start = platform::TickCountMs();
  while (remaining > 0) {
    // Unsigned difference: the budget holds across the tick counter's wrap.
    if (static_cast<std::uint32_t>(platform::TickCountMs() - start) >= kStatusBudgetMs) {
      break;
    }
    const platform::IoResult result =
        platform::WritePortDevice(handle, request.subspan(position, remaining));
    // A failed write moved nothing we can count on: the same bytes go again at once.
    if (result.status == platform::IoStatus::kOk) {
      // Never trust a count beyond what was asked: it would run position past the request.
      const std::size_t moved = std::min<std::size_t>(result.count, remaining);
      position += moved;
      remaining -= moved;
    }
  }
  return remaining == 0 ? 1 : 0;
}

}  // namespace tandril
