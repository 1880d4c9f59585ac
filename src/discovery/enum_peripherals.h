// Enumeration, as the exported call gives it: the host's texts as it passed them.
#pragma once

#include <cstdint>

#include "tandril/transport.h"

namespace tandril {

// Reports the database's peripherals of this transport through `callback` (may be null),
// or, when the database has none or `rescan` is nonzero, probes the ports selected by
// `portFilter`, registers what answers and reports that. TRX_NOT_SERVED when `transport`
// is not this module's name; TRX_OK otherwise.
[[nodiscard]] std::uint32_t EnumPeripherals(EnumCallback callback, const char *transport,
                                            const char *portFilter, std::uint32_t rescan);

}  // namespace tandril
