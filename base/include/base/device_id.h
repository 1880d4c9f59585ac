// The IEEE 1284 device-ID parser: model name and the PJL and TZN command languages.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tandril {

// Model and command-set values are cut after 127 characters.
inline constexpr std::size_t kModelBufferSize = 128;
inline constexpr std::size_t kValueMaxLength = kModelBufferSize - 1;

// What a device ID says about the printer.
struct DeviceIdFields {
  std::array<char, kModelBufferSize> model{};  // NUL-terminated; empty without a model key
  std::uint32_t hasPjl = 0;  // 1 when the command-set value contains "PJL", else 0
  std::uint32_t hasTzn = 0;  // 1 when the command-set value contains "TZN", else 0
};

// `deviceId` is the text up to its first zero byte; it is only read, never past its end.
// Never fails: a text without the keys gives the empty record.
[[nodiscard]] DeviceIdFields ParseDeviceId(std::string_view deviceId);

// A device ID as a port hands it on: at most this many bytes of text.
inline constexpr std::size_t kDeviceIdCapacity = 255;

// What a port's driver answered when asked for the device ID.
struct DeviceIdReply {
  bool ok;              // false: the request failed (no such request, device gone, ...);
                        // true with count 0: the driver answered with no text
  std::uint32_t count;  // bytes of device-ID text stored at the start of the buffer
};

}  // namespace tandril
