#include <cstring>

#include "tandril/transport.h"

namespace {

bool IsTransport(const char *name) {
  if (name == nullptr) {
    return false;
  }
  const char *want = TRX_TRANSPORT_NAME;
  for (; *want != '\0'; ++want, ++name) {
    const char a = *name >= 'a' && *name <= 'z' ? static_cast<char>(*name - 32) : *name;
    const char b = *want >= 'a' && *want <= 'z' ? static_cast<char>(*want - 32) : *want;
    if (a != b) {
      return false;
    }
  }
  return *name == '\0';
}

}  // namespace

// Placeholder until enumeration lands: serves the transport, finds nothing.
extern "C" uint32_t TRXEnumPeripherals(EnumCallback, const char *transport, const char *,
                                       uint32_t) {
  return IsTransport(transport) ? TRX_OK : TRX_NOT_SERVED;
}
