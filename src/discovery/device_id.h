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

}  // namespace tandril
