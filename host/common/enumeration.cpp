#include "common/enumeration.h"

namespace tandril::host {
namespace {

// The list the running enumeration on this thread fills; null outside one.
thread_local Enumeration *t_collecting = nullptr;

// Called by the module: nothing may escape it as an exception.
int32_t Collect(PeripheralId id) noexcept {
  Enumeration *into = t_collecting;
  if (into == nullptr) {
    return 0;
  }
  try {
    into->ids.push_back(id);
    return 1;
  } catch (...) {
    into->complete = false;
    return 0;
  }
}

}  // namespace

Enumeration CollectPeripherals(const Module &module, const char *portFilter, std::uint32_t rescan,
                               const char *transport) {
  Enumeration enumeration;
  Enumeration *const outer = t_collecting;
  t_collecting = &enumeration;
  enumeration.result = module.enumPeripherals(&Collect, transport, portFilter, rescan);
  t_collecting = outer;
  return enumeration;
}

}  // namespace tandril::host
