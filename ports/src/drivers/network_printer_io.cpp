// The network_printer driver's transfers: one TCP connection against the channel's
// deadlines (net/socket_io.h).
#include "drivers/network_peer.h"
#include "net/socket_io.h"
#include "ports/drivers/network_printer.h"

namespace tandril::ports {
namespace {

Transfer ToTransfer(const net::SocketIo &io) {
  if (io.status != net::SocketIoStatus::kOk) {
    return {TransferStatus::kFailed, 0};  // closed or reset: as an unplugged printer
  }
  return {TransferStatus::kOk, static_cast<std::uint32_t>(io.count)};
}

// Counts are 32-bit at the seam; a larger buffer moves at most that much in one call.
template <typename Byte>
std::span<Byte> Bounded(std::span<Byte> bytes) {
  return bytes.first(std::min<std::size_t>(bytes.size(), UINT32_MAX));
}

}  // namespace

Transfer NetworkPrinter::Read(std::span<std::byte> into, TimeoutSource timeouts) const {
  if (fd_ < 0) {
    return {TransferStatus::kFailed, 0};
  }
  return ToTransfer(net::ReceiveWithin(fd_, Bounded(into), timeouts));
}

Transfer NetworkPrinter::Write(std::span<const std::byte> from, TimeoutSource timeouts) const {
  if (fd_ < 0) {
    return {TransferStatus::kFailed, 0};
  }
  if (peer_ && !peer_->carried.load(std::memory_order_relaxed)) {
    peer_->carried.store(true, std::memory_order_relaxed);
  }
  return ToTransfer(net::SendWithin(fd_, Bounded(from), timeouts));
}

}  // namespace tandril::ports
