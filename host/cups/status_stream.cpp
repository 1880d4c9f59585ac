#include "cups/status_stream.h"

namespace tandril::cups {

StatusStream::StatusStream() {
  // Room for a full block and one more read: appending never allocates again.
  pending_.reserve(2 * kMaxPending);
}

std::optional<host::PjlStatus> StatusStream::Feed(std::string_view bytes) {
  std::optional<host::PjlStatus> newest;
  while (!bytes.empty()) {
    const std::size_t room = 2 * kMaxPending - pending_.size();
    const std::string_view part = bytes.substr(0, room);
    bytes.remove_prefix(part.size());
    pending_.append(part);
    for (;;) {
      const host::PjlStatusScan scan = host::FindPjlDeviceStatus(pending_);
      if (!scan.found) {
        break;
      }
      newest = scan.status;
      pending_.erase(0, scan.end);
    }
    // Whatever sits before the last form feed is a block that was not a status report.
    const std::size_t feed = pending_.rfind('\f');
    if (feed != std::string::npos) {
      pending_.erase(0, feed + 1);
    }
    if (pending_.size() > kMaxPending) {
      pending_.clear();
    }
  }
  return newest;
}

}  // namespace tandril::cups
