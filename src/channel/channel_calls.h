// The four channel calls, as the exported functions give them: the host's pointers as it
// passed them, result codes of the exported interface.
#pragma once

#include <cstdint>

#include "tandril/transport.h"

namespace tandril {

// Opens the peripheral's port exclusively and sends the status request when it is still
// owed. TRX_CHANNEL_FAILED, with *channel null, when it cannot; refused when `channel` is
// null.
[[nodiscard]] std::uint32_t OpenChannel(PeripheralId peripheral, Channel **channel);

// Releases a live channel's port and slot; leaves anything else alone. Always TRX_OK.
std::uint32_t CloseChannel(Channel *channel);

// One port read or write of up to *count bytes; *count receives what moved.
[[nodiscard]] std::uint32_t ReadChannel(Channel *channel, void *buffer, std::uint32_t *count);
[[nodiscard]] std::uint32_t WriteChannel(Channel *channel, const void *buffer,
                                         std::uint32_t *count);

}  // namespace tandril
