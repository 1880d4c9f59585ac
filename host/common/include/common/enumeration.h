// One enumeration through the module, with what its callback was handed collected in order.
#pragma once

#include <cstdint>
#include <vector>

#include "common/module_loader.h"
#include "tandril/transport.h"

namespace tandril::host {

struct Enumeration {
  std::uint32_t result = TRX_NOT_SERVED;  // what TRXEnumPeripherals returned
  std::vector<PeripheralId> ids;          // what the callback was handed, in order
  bool complete = true;                   // false: memory ran out and the walk was stopped
};

// Calls the module's TRXEnumPeripherals for `transport` with `portFilter` (null: every
// port) and `rescan`. The callback carries no context, so what it collects is kept per
// thread; a callback of the caller's that enumerates again from inside gets its own list.
[[nodiscard]] Enumeration CollectPeripherals(const Module &module, const char *portFilter,
                                             std::uint32_t rescan,
                                             const char *transport = TRX_TRANSPORT_NAME);

}  // namespace tandril::host
