#include "cli/enumerate.h"

#include "cli/exit_codes.h"

namespace tandril::cli {
namespace {

// The callback carries no context pointer, so the list it fills is file-wide. Enumeration
// is synchronous and this program has one thread.
std::vector<PeripheralId> *g_reported = nullptr;
bool g_lostReport = false;

// Called by the module: nothing may escape it as an exception.
int32_t CollectPeripheral(PeripheralId id) noexcept {
  try {
    if (g_reported != nullptr) {
      g_reported->push_back(id);
    }
    return 1;
  } catch (...) {
    g_lostReport = true;
    return 0;
  }
}

}  // namespace

bool Enumerate(const host::Module &module, const std::string &port, bool rescan,
               std::vector<Peripheral> &found, std::string &refused) {
  std::vector<PeripheralId> ids;
  g_reported = &ids;
  g_lostReport = false;
  // The module shares this process's database library, and with it the reason of the last
  // call that failed on this thread: a new one means the database refused the module
  // something (a registration, the list), which the module's result does not show.
  const std::string before = DBLastError();
  const std::uint32_t result =
      module.enumPeripherals(CollectPeripheral, TRX_TRANSPORT_NAME,
                             port.empty() ? nullptr : port.c_str(), rescan ? 1u : 0u);
  g_reported = nullptr;
  const std::string after = DBLastError();
  refused = after != before ? after : std::string();
  if (result == TRX_NOT_SERVED) {
    Fail(kExitFailed, module.path + " does not serve the transport " TRX_TRANSPORT_NAME);
    return false;
  }
  if (g_lostReport) {
    Fail(kExitFailed, "out of memory while collecting peripherals");
    return false;
  }
  found.clear();
  for (const PeripheralId id : ids) {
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
