// The device-ID request on an open port.
#include <errno.h>
#include <sys/ioctl.h>

#include <array>

#include "platform/platform.h"
#include "platform/posix/common/errno_map.h"
#include "platform/posix/ports/device_id_reply.h"
#include "platform/posix/ports/parport_probe.h"
#include "platform/posix/ports/port_handles.h"

// The printer class driver's request: read the device ID into a buffer of `len` bytes.
#ifndef LPIOC_GET_DEVICE_ID
#define LPIOC_GET_DEVICE_ID(len) _IOC(_IOC_READ, 'P', 1, len)
#endif

namespace tandril::platform {
namespace {

// The driver clamps the reply to 1023 bytes: the whole reply fits, whatever it claims.
constexpr std::size_t kReplyBufferSize = 1024;
constexpr int kInterruptedTries = 3;

}  // namespace

DeviceIdReply RequestDeviceId(PortHandle handle, std::span<char> buffer) {
  const posix::PortLoan port(handle);
  if (!port.valid()) {
    return {false, 0};
  }
  for (int attempt = 0; attempt < kInterruptedTries; ++attempt) {
    // Zeroed each time: the driver says nothing about how much it wrote.
    std::array<std::uint8_t, kReplyBufferSize> reply{};
    if (ioctl(port.fd, LPIOC_GET_DEVICE_ID(kReplyBufferSize), reply.data()) == 0) {
      const std::size_t count = posix::DecodeDeviceIdReply(reply, buffer);
      return {true, static_cast<std::uint32_t>(count)};
    }
    const int err = errno;
    if (posix::RequestUnsupported(err)) {
      return posix::ReadParportDeviceId(port.fd, buffer);
    }
    if (posix::TransferFailure(err) != posix::IoErrno::kRetry) {
      break;
    }
  }
  return {false, 0};
}

}  // namespace tandril::platform
