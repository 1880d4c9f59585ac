#include "cli/enumerate.h"

#include "cli/exit_codes.h"
#include "common/enumeration.h"

namespace tandril::cli {

bool Enumerate(const host::Module &module, const std::string &port, bool rescan,
               std::vector<Peripheral> &found, std::string &refused) {
  // The module shares this process's database library, and with it the reason of the last
  // call that failed on this thread: a new one means the database refused the module
  // something (a registration, the list), which the module's result does not show.
  const std::string before = DBLastError();
  const host::Enumeration enumeration =
      host::CollectPeripherals(module, port.empty() ? nullptr : port.c_str(), rescan ? 1u : 0u);
  const std::string after = DBLastError();
  refused = after != before ? after : std::string();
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
