// The device_file driver: a port that is a device node (usblp's /dev/usb/lpN, lp's
// /dev/lpN, or any file a test stands in with). Opened non-blocking and never created,
// under an exclusive flock; transfers poll against deadlines, with a short step for a
// driver whose poll always says ready (lp has none); the device ID by the printer class's
// ioctl, else lp's parport autoprobe; the lines by LPGETSTATUS. See driver.h for the
// contract every driver keeps.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>

#include "base/device_id.h"
#include "base/port_lines.h"
#include "ports/port_io.h"
#include "ports/target.h"

namespace tandril::ports {

struct Opened;

class DeviceFile {
 public:
  DeviceFile() = default;
  // Takes ownership of `fd` (an open, non-blocking descriptor).
  explicit DeviceFile(int fd);
  DeviceFile(DeviceFile &&other) noexcept
      : fd_(other.fd_), lp_(other.lp_), wrote_(other.wrote_.load(std::memory_order_relaxed)) {
    other.fd_ = -1;
  }
  DeviceFile &operator=(DeviceFile &&other) noexcept;
  DeviceFile(const DeviceFile &) = delete;
  DeviceFile &operator=(const DeviceFile &) = delete;
  ~DeviceFile();

  [[nodiscard]] static Opened Open(const NodeTarget &target, Access access);

  [[nodiscard]] Transfer Read(std::span<std::byte> into, TimeoutSource timeouts) const;
  // A read bounded as one of `enough` bytes that ends once they have come, each attempt
  // taking what the device holds, up to all of `into` (see ReadAtLeast in driver.h).
  [[nodiscard]] Transfer ReadAtLeast(std::span<std::byte> into, std::size_t enough,
                                     TimeoutSource timeouts) const;
  [[nodiscard]] Transfer Write(std::span<const std::byte> from, TimeoutSource timeouts) const;
  [[nodiscard]] DeviceIdReply DeviceId(std::span<char> buffer) const;
  [[nodiscard]] PortLines Lines() const;
  [[nodiscard]] bool BytesWaiting() const;
  void Close(std::uint32_t drainMs);
  void Abandon();

  // The descriptor, for tests and the adapter's checks; -1 when it holds none.
  [[nodiscard]] int fd() const { return fd_; }

 private:
  int fd_ = -1;
  // The parallel-port lp driver's node: its read negotiates the reverse channel before it
  // answers, which takes long enough to count against the read's timeout.
  bool lp_ = false;
  // A write was asked of it: only then can the driver hold output that a close must wait for.
  // Set by writes that may run beside a read on another thread.
  mutable std::atomic<bool> wrote_{false};
};

}  // namespace tandril::ports
