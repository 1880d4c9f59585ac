// Opening a port with the module's timeouts, asking it for its device ID, releasing it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "platform/platform.h"

namespace tandril {

// Applied to every port the module opens. One read returns as soon as the requested bytes
// have arrived, else 100 ms after it began; one write of n bytes gives up after 50 * n ms.
inline constexpr std::uint32_t kReadIntervalMs = 100;
inline constexpr std::uint32_t kReadPerByteMs = 0;
inline constexpr std::uint32_t kReadTimeoutMs = 100;
inline constexpr std::uint32_t kWriteMsPerByte = 50;
inline constexpr std::uint32_t kWriteConstantMs = 0;

inline constexpr platform::PortTimeouts kPortTimeouts{
    kReadIntervalMs, kReadPerByteMs, kReadTimeoutMs, kWriteMsPerByte, kWriteConstantMs};

// The device-ID buffer: up to kDeviceIdCapacity bytes of text and the terminating zero.
inline constexpr std::size_t kDeviceIdBufferSize = kDeviceIdCapacity + 1;

// Opens the port `name` names ("LPT1".."LPT3", optional colon, any case) with the port
// timeouts. kNone when the name is not such a port, the port is missing or held, or the
// timeouts cannot be applied; nothing stays open then. Does not touch the port table.
[[nodiscard]] PortHandle OpenPort(std::string_view name);

// OpenPort for a name already parsed: port `index` (0..kPortCount-1). kNone, with nothing
// asked of the platform, for any other index.
[[nodiscard]] PortHandle OpenPortAt(int index);

// Reads the attached peripheral's device ID into `buffer` as a NUL-terminated text of at
// most 255 characters. False when there is none (the request failed or returned nothing).
[[nodiscard]] bool ReadDeviceId(PortHandle handle, std::span<char, kDeviceIdBufferSize> buffer);

// Releasing a port is closing its handle; the caller clears the slot.
void ReleasePort(PortHandle handle);

}  // namespace tandril
