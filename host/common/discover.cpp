#include "common/discover.h"

#include "common/enumeration.h"
#include "ports/port_probe.h"

namespace tandril::host {

Result<Discovery> Discover(const Module &module, const char *portFilter, bool rescan) {
  // The module shares this process's database library, and with it the reason of the last
  // call that failed on this thread: a new one means the database refused the module
  // something (a registration, the list), which the module's result does not show.
  const std::string before = DBLastError();
  const std::uint64_t beganNs = posix::LookClockNs();
  const Enumeration enumeration = CollectPeripherals(module, portFilter, rescan ? 1u : 0u);
  const std::string after = DBLastError();
  if (enumeration.result == TRX_NOT_SERVED) {
    return Error{ErrorKind::kFailed,
                 module.path + " does not serve the transport " TRX_TRANSPORT_NAME};
  }
  if (!enumeration.complete) {
    return Error{ErrorKind::kFailed, "out of memory while collecting peripherals"};
  }
  Discovery discovery;
  discovery.refused = after != before ? after : std::string();
  discovery.beganNs = beganNs;
  for (const PeripheralId id : enumeration.ids) {
    Result<Peripheral> found = FindPeripheral(id);
    Peripheral p = found ? std::move(*found) : Peripheral{};
    p.id = id;
    discovery.peripherals.push_back(std::move(p));
  }
  return discovery;
}

}  // namespace tandril::host
