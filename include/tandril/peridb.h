/* The host's peripheral database, as the module calls it. Implemented by libperidb.so;
 * unit tests link a recording fake instead. On Windows the calls are imported from the
 * host's peridb.dll (peridb.def), by name, with the C calling convention.
 *
 * The module relies on: a list it neither changes nor frees; getters that fill the
 * caller's buffer (sizes below); DBAddEntry returning 0 when nothing was registered. The
 * module does not examine the getters' results and reads every returned text only within
 * its buffer. */
#ifndef TANDRIL_PERIDB_H
#define TANDRIL_PERIDB_H

#include <stdint.h>

#include "tandril/transport.h"

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__) && !defined(_WIN32)
#define PERIDB_EXPORT __attribute__((visibility("default")))
#else
#define PERIDB_EXPORT
#endif

typedef struct PeripheralNode {
  struct PeripheralNode *next;
  PeripheralId value;
} PeripheralNode;

typedef struct PeripheralList {
  uint32_t count;
  PeripheralNode *head;
} PeripheralList;

/* Buffer sizes the module passes, and the list selector it uses. */
#define DB_LIST_ALL 32u
#define DB_CONNECTION_TYPE_SIZE 64u
#define DB_LOCAL_PORT_SIZE 32u
#define DB_NAME_SIZE 128u

/* Every peripheral (selector 32). The list belongs to the database and stays valid until
 * the next DBGetList; null counts as an empty list. */
PERIDB_EXPORT PeripheralList *DBGetList(uint32_t selector);
/* Fills a 64-byte buffer with the peripheral's connection type, e.g. "Tandril" or "TZN". */
PERIDB_EXPORT uint32_t DBGetConnectionType(PeripheralId id, char *buffer);
/* Fills a buffer of *size (32) bytes with the peripheral's local port name, e.g. "LPT1". */
PERIDB_EXPORT uint32_t DBGetLocalPort(PeripheralId id, char *buffer, uint32_t *size);
/* Fills a 128-byte buffer with the peripheral's name (the model given to DBAddEntry). */
PERIDB_EXPORT uint32_t DBGetName(PeripheralId id, char *buffer);
/* Registers a peripheral; returns its identifier, or 0 when nothing was registered. */
PERIDB_EXPORT PeripheralId DBAddEntry(uint32_t zero, const char *model, const char *port,
                                      const char *type);

#ifdef __cplusplus
}
#endif

#endif /* TANDRIL_PERIDB_H */
