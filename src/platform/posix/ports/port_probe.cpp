#include "platform/posix/ports/port_probe.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "base/unique_fd.h"
#include "platform/posix/ports/device_id_ioctl.h"
#include "platform/posix/ports/port_lines.h"
#include "platform/posix/settings/port_map.h"
#include "port/port_access.h"

namespace tandril::posix {
namespace {

DeviceProbe Refused(DeviceProbe probe, int err) {
  probe.access = ProbeFailure(err);
  probe.error = std::strerror(err);
  return probe;
}

// The descriptor is non-blocking: reading stops when the driver has nothing more (EAGAIN),
// at an error or end of file, and at the cap.
void TakeWaiting(int fd, std::string &into) {
  std::array<char, 4096> block;
  while (into.size() < kMaxTakenBytes) {
    const ssize_t n =
        ::read(fd, block.data(), std::min(block.size(), kMaxTakenBytes - into.size()));
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      return;
    }
    into.append(block.data(), static_cast<std::size_t>(n));
  }
}

}  // namespace

DeviceProbe ProbePortDevice(int index, ProbeRead read) {
  DeviceProbe probe;
  const PortPath mapped = DevicePathFor(index);
  probe.path = mapped.path;
  if (mapped.status == PortPathStatus::kNoMatch) {
    // A port named by its printer is as empty as a missing node while none is attached.
    probe.path = mapped.identity;
    probe.access = DeviceAccess::kMissing;
    probe.error = "no attached printer has that identity";
    return probe;
  }
  if (mapped.status == PortPathStatus::kAmbiguous) {
    probe.path = mapped.identity;
    probe.error =
        std::to_string(mapped.matches.size()) + " attached printers match " + mapped.identity + ":";
    for (const std::string &node : mapped.matches) {
      probe.error += " " + node;
    }
    return probe;
  }
  if (mapped.status != PortPathStatus::kOk) {
    probe.error = "the settings map this port to no usable device path";
    return probe;
  }
  const UniqueFd fd(open(probe.path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd.valid()) {
    return Refused(std::move(probe), errno);
  }
  if (flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    return Refused(std::move(probe), errno);
  }
  std::array<char, kDeviceIdCapacity> text{};
  const platform::DeviceIdReply reply = RequestDeviceIdOn(fd.get(), text);
  probe.access = DeviceAccess::kOk;
  if (reply.ok) {
    probe.deviceId.assign(text.data(), reply.count);
  }
  probe.lines = ReadPortLinesOn(fd.get());
  pollfd entry{fd.get(), POLLIN, 0};
  probe.bytesWaiting = poll(&entry, 1, 0) != 0;
  if (read == ProbeRead::kTake && probe.bytesWaiting) {
    TakeWaiting(fd.get(), probe.waiting);
  }
  return probe;
}

}  // namespace tandril::posix
