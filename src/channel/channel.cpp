#include "tandril/transport.h"

// Placeholders until channels land: every open fails.
extern "C" uint32_t TRXOpenChannel(PeripheralId, uint32_t, uint32_t, uint32_t,
                                   Channel **channel) {
  if (channel != nullptr) {
    *channel = nullptr;
  }
  return TRX_CHANNEL_FAILED;
}

extern "C" uint32_t TRXCloseChannel(Channel *) { return TRX_OK; }

extern "C" uint32_t TRXReadChannel(Channel *, void *, uint32_t *count) {
  if (count != nullptr) {
    *count = 0;
  }
  return TRX_CHANNEL_FAILED;
}

extern "C" uint32_t TRXWriteChannel(Channel *, const void *, uint32_t *count) {
  if (count != nullptr) {
    *count = 0;
  }
  return TRX_CHANNEL_FAILED;
}
