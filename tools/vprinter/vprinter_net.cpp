// The network side of a printer: what a connection of --listen does to its device.
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "vprinter/vprinter_fs.h"

namespace tandril::vprinter {

// Carries a network connection's traffic to and from a port's device, under the same mutex_ as the
// file side. The generation in NetLook's snapshot is what NetOpen, NetWrite and NetClose compare,
// so a connection cannot act through them on a device plugged in later. Replies go out in two
// steps, NetPeek and then NetDrop, while NetNotify and NetWoken raise and clear the netWake_
// event.
VPrinterFs::NetState VPrinterFs::NetLook(int port) const {
  std::lock_guard lock(mutex_);
  const Device &device = devices_[static_cast<std::size_t>(port)];
  return NetState{device.present, device.generation, device.write, !device.backchannel.empty()};
}

// Shares openCount with the file side, so a connection and an open device file exclude each other.
bool VPrinterFs::NetOpen(int port, std::uint64_t generation) {
  std::lock_guard lock(mutex_);
  Device &device = devices_[static_cast<std::size_t>(port)];
  if (!Alive(port, generation) || device.openCount > 0) {
    return false;
  }
  ++device.openCount;
  return true;
}

void VPrinterFs::NetClose(int port, std::uint64_t generation) {
  std::lock_guard lock(mutex_);
  Device &device = devices_[static_cast<std::size_t>(port)];
  // With a stale generation nothing changes, which keeps a late close from lowering the count of a
  // newer device.
  if (Alive(port, generation)) {
    device.openCount = std::max(0, device.openCount - 1);
    // The next connection starts on a fresh line, as after a cable is plugged back in.
    device.pjl.DropPartialInput();
  }
}

std::optional<std::size_t> VPrinterFs::NetWrite(int port, std::uint64_t generation,
                                                std::string_view bytes) {
  std::lock_guard lock(mutex_);
  // An empty optional means the device is gone; 0 means it is there but took nothing, so the
  // caller still holds all its bytes.
  if (!Alive(port, generation)) {
    return std::nullopt;
  }
  Device &device = devices_[static_cast<std::size_t>(port)];
  const auto takes = WriteTakes(device.write, bytes.size());
  if (!takes || WriteFails(device.write)) {
    return 0;
  }
  Consume(device.write, *takes);
  // Only the accepted prefix is passed on; the caller must offer the rest again.
  if (Receive(device, bytes.substr(0, *takes))) {
    Service(port);
  }
  RearmTimer(port);
  return *takes;
}

// Copies without removing, so bytes that the connection fails to send stay queued. If 100 are
// peeked and 60 sent, NetDrop(port, 60) leaves 40.
std::size_t VPrinterFs::NetPeek(int port, std::span<char> dest) const {
  std::lock_guard lock(mutex_);
  const std::string_view pending = devices_[static_cast<std::size_t>(port)].backchannel.Pending();
  const std::size_t n = std::min(dest.size(), pending.size());
  std::copy_n(pending.data(), n, dest.data());
  return n;
}

void VPrinterFs::NetDrop(int port, std::size_t sent) {
  std::lock_guard lock(mutex_);
  Device &device = devices_[static_cast<std::size_t>(port)];
  std::vector<char> gone(std::min(sent, device.backchannel.Pending().size()));
  (void)device.backchannel.Pop(gone);
}

void VPrinterFs::NetNotify() const {
  // An eventfd adds up its writes, so three notifications before a wake are cleared by one read in
  // NetWoken. The descriptor is non-blocking, so that read returns at once even when the count is
  // zero.
  if (netWake_ >= 0) {
    const std::uint64_t one = 1;
    (void)!write(netWake_, &one, sizeof one);
  }
}

void VPrinterFs::NetWoken() const {
  std::uint64_t count = 0;
  if (netWake_ >= 0) {
    (void)!read(netWake_, &count, sizeof count);
  }
}

}  // namespace tandril::vprinter
