#include "cli/enumerate.h"

#include "cli/exit_codes.h"
#include "common/enumeration.h"

namespace tandril::cli {

bool Enumerate(const host::Module &module, const std::string &port, bool rescan,
               std::vector<Peripheral> &found) {
  const host::Enumeration enumeration =
      host::CollectPeripherals(module, port.empty() ? nullptr : port.c_str(), rescan ? 1u : 0u);
  if (enumeration.result == TRX_NOT_SERVED) {
    Fail(kExitFailed, module.path + " does not serve the transport " TRX_TRANSPORT_NAME);
    return false;
  }
  if (!enumeration.complete) {
    Fail(kExitFailed, "out of memory while collecting peripherals");
    return false;
  }
  found.clear();
  for (const PeripheralId id : enumeration.ids) {
    Peripheral p;
    // An identifier the database does not know any more is still shown, with empty texts.
    if (!TryFindPeripheral(id, p)) {
      p = Peripheral{};
    }
    p.id = id;
    found.push_back(std::move(p));
  }
  return true;
}

}  // namespace tandril::cli
