#include "cups/port_devices.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "platform/posix/ports/device_id_ioctl.h"
#include "platform/posix/settings/port_map.h"
#include "platform/posix/settings/registry_reader.h"

namespace tandril::cups {
namespace {

// The module keeps at most 255 bytes of a device ID; so does the backend.
constexpr std::size_t kDeviceIdMax = 255;

DeviceAccess AccessFor(int err) {
  switch (err) {
    case ENOENT:
    case ENODEV:
    case ENXIO:
    case ENOTDIR:
      return DeviceAccess::kMissing;
    case EACCES:
    case EPERM:
      return DeviceAccess::kNoPermission;
    case EBUSY:
    case EWOULDBLOCK:
      return DeviceAccess::kBusy;
    default:
      return DeviceAccess::kFailed;
  }
}

}  // namespace

DeviceProbe ProbePortDevice(int index) {
  DeviceProbe probe;
  const posix::PortPath mapped = posix::DevicePathFor(index);
  probe.path = mapped.path;
  if (mapped.status == posix::PortPathStatus::kNoMatch) {
    // A port named by its printer is as empty as a missing node while none is attached.
    probe.path = mapped.identity;
    probe.access = DeviceAccess::kMissing;
    probe.error = "no attached printer has that identity";
    return probe;
  }
  if (mapped.status == posix::PortPathStatus::kAmbiguous) {
    probe.path = mapped.identity;
    probe.error =
        std::to_string(mapped.matches.size()) + " attached printers match " + mapped.identity + ":";
    for (const std::string &node : mapped.matches) {
      probe.error += " " + node;
    }
    return probe;
  }
  if (mapped.status != posix::PortPathStatus::kOk) {
    probe.error = "the settings map this port to no usable device path";
    return probe;
  }
  const int fd = open(probe.path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    const int err = errno;
    probe.access = AccessFor(err);
    probe.error = std::strerror(err);
    return probe;
  }
  // The same lock the module takes: a port that a job holds is left alone.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int err = errno;
    close(fd);
    probe.access = AccessFor(err);
    probe.error = std::strerror(err);
    return probe;
  }
  std::array<char, kDeviceIdMax> text{};
  const auto reply = posix::RequestDeviceIdOn(fd, text);
  close(fd);
  probe.access = DeviceAccess::kOk;
  if (reply.ok) {
    probe.deviceId.assign(text.data(), reply.count);
  }
  return probe;
}

std::string SettingsFilePath(std::string &problem) {
  const std::string path = posix::RegistryPath();
  problem.clear();
  // A missing file is not reported; one this user cannot reach or read is.
  if (access(path.c_str(), R_OK) != 0 && errno != ENOENT) {
    problem = std::strerror(errno);
  }
  return path;
}

}  // namespace tandril::cups
