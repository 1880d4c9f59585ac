// The device-ID request on a descriptor: the printer class driver's ioctl, else the
// parport autoprobe text.
#include "ports/device_id_ioctl.h"

#include <errno.h>
#include <sys/ioctl.h>

#include <array>

#include "device/device_id_reply.h"
#include "device/parport_probe.h"
#include "ports/errno_map.h"

// The printer class driver's request: read the device ID into a buffer of `len` bytes.
#ifndef LPIOC_GET_DEVICE_ID
#define LPIOC_GET_DEVICE_ID(len) _IOC(_IOC_READ, 'P', 1, len)
#endif

namespace tandril::posix {
namespace {

// The driver clamps the reply to 1023 bytes: the whole reply fits, whatever it claims.
constexpr std::size_t kReplyBufferSize = 1024;
constexpr int kInterruptedTries = 3;

}  // namespace

DeviceIdReply RequestDeviceIdOn(int fd, std::span<char> buffer) {
  for (int attempt = 0; attempt < kInterruptedTries; ++attempt) {
    // Zeroed each time: the driver says nothing about how much it wrote.
    std::array<std::uint8_t, kReplyBufferSize> reply{};
    if (ioctl(fd, LPIOC_GET_DEVICE_ID(kReplyBufferSize), reply.data()) == 0) {
      const std::size_t count = DecodeDeviceIdReply(reply, buffer);
      return {true, static_cast<std::uint32_t>(count)};
    }
    const int err = errno;
    if (RequestUnsupported(err)) {
      return ReadParportDeviceId(fd, buffer);
    }
    if (TransferFailure(err) != IoErrno::kRetry) {
      break;
    }
  }
  return {false, 0};
}

}  // namespace tandril::posix
