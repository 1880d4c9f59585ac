#include "ports/port_probe.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "base/unique_fd.h"
#include "ports/device_id_ioctl.h"
#include "ports/port_lines.h"
#include "ports/port_map.h"

namespace tandril::posix {
namespace {

DeviceProbe Refused(DeviceProbe probe, int err) {
  probe.access = ProbeFailure(err);
  probe.error = std::strerror(err);
  return probe;
}

}  // namespace

DeviceProbe ProbePortDevice(int index) {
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
  const DeviceIdReply reply = RequestDeviceIdOn(fd.get(), text);
  probe.access = DeviceAccess::kOk;
  if (reply.ok) {
    probe.deviceId.assign(text.data(), reply.count);
  }
  probe.lines = ReadPortLinesOn(fd.get());
  pollfd entry{fd.get(), POLLIN, 0};
  probe.bytesWaiting = poll(&entry, 1, 0) != 0;
  return probe;
}

}  // namespace tandril::posix
