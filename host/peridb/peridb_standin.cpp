// Stand-in database until the SQLite one lands: holds nothing, registers nothing.
#include "hostdb/peridb.h"

extern "C" {

PeripheralList *DBGetList(uint32_t) { return nullptr; }

uint32_t DBGetConnectionType(PeripheralId, char *buffer) {
  if (buffer != nullptr) {
    buffer[0] = '\0';
  }
  return 0;
}

uint32_t DBGetLocalPort(PeripheralId, char *buffer, uint32_t *size) {
  if (buffer != nullptr && size != nullptr && *size > 0) {
    buffer[0] = '\0';
  }
  return 0;
}

uint32_t DBGetName(PeripheralId, char *buffer) {
  if (buffer != nullptr) {
    buffer[0] = '\0';
  }
  return 0;
}

PeripheralId DBAddEntry(uint32_t, const char *, const char *, const char *) { return 0; }

}  // extern "C"
