// The IEEE 1284 device-ID parser: model name and the PJL and TZN command languages.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace tandril {

// Model and command-set values are cut after 127 characters.
inline constexpr std::size_t kModelBufferSize = 128;
inline constexpr std::size_t kValueMaxLength = kModelBufferSize - 1;

// Fills `model` (NUL-terminated, empty when there is no model key), and sets hasPjl /
// hasTzn to 1 when the command-set value contains "PJL" / "TZN", else 0. `deviceId` is the
// text up to its first zero byte; it is only read, never past its end. Never fails.
void ParseDeviceId(std::string_view deviceId, std::span<char, kModelBufferSize> model,
                   std::uint32_t &hasPjl, std::uint32_t &hasTzn);

}  // namespace tandril
