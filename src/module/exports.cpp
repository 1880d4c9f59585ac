// The module's whole exported interface (exports.map, tandril.def): each call hands over to
// the core as it came. There is no class library to register with here, so loading and
// unloading do nothing observable: no constructor or destructor runs module code, the port
// table is attached only by the first call that needs it, and no port is opened or closed
// at load or unload. A channel the host leaves open stays open until the process ends.
#include "channel/channel_calls.h"
#include "discovery/enum_peripherals.h"
#include "tandril/transport.h"

extern "C" uint32_t TRXCloseChannel(Channel *channel) {
  return tandril::CloseChannel(channel);
}

extern "C" uint32_t TRXEnumPeripherals(EnumCallback callback, const char *transport,
                                       const char *portFilter, uint32_t rescan) {
  return tandril::EnumPeripherals(callback, transport, portFilter, rescan);
}

extern "C" uint32_t TRXOpenChannel(PeripheralId peripheral, uint32_t, uint32_t, uint32_t,
                                   Channel **channel) {
  return tandril::OpenChannel(peripheral, channel);
}

extern "C" uint32_t TRXReadChannel(Channel *channel, void *buffer, uint32_t *count) {
  return tandril::ReadChannel(channel, buffer, count);
}

extern "C" uint32_t TRXWriteChannel(Channel *channel, const void *buffer, uint32_t *count) {
  return tandril::WriteChannel(channel, buffer, count);
}
