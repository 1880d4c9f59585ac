// The device_file driver's open, close, device ID and lines (its transfers:
// device_file_io.cpp).
#include "ports/drivers/device_file.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <time.h>
#include <unistd.h>

#include <cstring>

#include "base/unique_fd.h"
#include "device/parport_probe.h"
#include "ports/device_id_ioctl.h"
#include "ports/driver.h"
#include "ports/errno_map.h"
#include "ports/port_lines.h"
#include "time/deadline.h"

namespace tandril::ports {
namespace {

Opened Refused(Reason reason, int err) {
  return {Outcome{reason, err, std::strerror(err)}, std::monostate{}};
}

// The USB printer class driver counts a non-blocking write as done once its last transfer
// is queued, and closing the device cancels a transfer still queued: the bytes the write
// counted would never reach the printer (a probe writes the status request and closes at
// once). So before closing, wait until the driver reports the port writable again, which
// it does when the transfer has finished, for at most `drainMs`.
void AwaitQueuedOutput(int fd, std::uint32_t drainMs) {
  const posix::Deadline deadline = posix::DeadlineAfter(drainMs);
  for (std::uint64_t left = posix::RemainingNs(deadline); left > 0;
       left = posix::RemainingNs(deadline)) {
    pollfd watch{fd, POLLOUT, 0};
    const timespec limit = posix::ToTimespec(left);
    const int ready = ppoll(&watch, 1, &limit, nullptr);
    if (ready != 0 && !(ready < 0 && errno == EINTR)) {
      return;  // writable, hung up, in error, or poll itself failed: nothing to wait for
    }
  }
}

}  // namespace

DeviceFile::DeviceFile(int fd) : fd_(fd), lp_(fd >= 0 && posix::IsLpDevice(fd)) {}

DeviceFile &DeviceFile::operator=(DeviceFile &&other) noexcept {
  if (this != &other) {
    Abandon();
    fd_ = other.fd_;
    lp_ = other.lp_;
    wrote_.store(other.wrote_.load(std::memory_order_relaxed), std::memory_order_relaxed);
    other.fd_ = -1;
  }
  return *this;
}

DeviceFile::~DeviceFile() {
  Abandon();
}

Opened DeviceFile::Open(const NodeTarget &target, Access access) {
  // Never created: a port whose device is missing stays missing. A look opens read-only,
  // which a user who may only read the device can still do.
  const int mode = access == Access::kChannel ? O_RDWR : O_RDONLY;
  UniqueFd fd(open(target.path.c_str(), mode | O_NOCTTY | O_CLOEXEC | O_NONBLOCK));
  if (!fd.valid()) {
    const int err = errno;
    return Refused(posix::OpenFailure(err), err);
  }
  // The exclusive lock is what keeps a second opener, in any process, off the port; the
  // printer drivers' own one-opener rule shows up as EBUSY at open above.
  if (flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    const int err = errno;
    return Refused(posix::LockFailure(err), err);
  }
  return {Outcome{}, DeviceFile(fd.release())};
}

DeviceIdReply DeviceFile::DeviceId(std::span<char> buffer) const {
  return posix::RequestDeviceIdOn(fd_, buffer);
}

PortLines DeviceFile::Lines() const {
  return posix::ReadPortLinesOn(fd_);
}

bool DeviceFile::BytesWaiting() const {
  pollfd entry{fd_, POLLIN, 0};
  return poll(&entry, 1, 0) != 0;
}

void DeviceFile::Close(std::uint32_t drainMs) {
  // A port nothing was written to has nothing queued: its close is the close alone.
  if (fd_ >= 0 && wrote_.load(std::memory_order_relaxed)) {
    AwaitQueuedOutput(fd_, drainMs);
  }
  Abandon();
}

void DeviceFile::Abandon() {
  if (fd_ >= 0) {
    close(fd_);  // Linux frees the descriptor even when close reports an error
    fd_ = -1;
  }
  wrote_.store(false, std::memory_order_relaxed);
}

}  // namespace tandril::ports
