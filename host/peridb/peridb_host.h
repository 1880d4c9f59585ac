/* The database calls of the host itself, beyond the five the module makes (hostdb/peridb.h).
 * The module never calls these. All of them are safe to call before DBOpen: the database
 * then opens at its default place on first use. */
#ifndef TANDRIL_PERIDB_HOST_H
#define TANDRIL_PERIDB_HOST_H

#include <stdint.h>

#include "hostdb/peridb.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Result codes of the host calls. */
#define DB_OK 0
#define DB_ERROR_OPEN 1     /* the file cannot be opened or created */
#define DB_ERROR_CORRUPT 2  /* the file is not a database of ours */
#define DB_ERROR_IO 3       /* a read or write failed (locked, read-only, full) */
#define DB_ERROR_NOT_FOUND 4

typedef struct PeripheralRecord {
  PeripheralId id;
  char name[128];
  char port[32];
  char type[64];
  int64_t firstSeen; /* seconds since the epoch */
  int64_t lastSeen;
} PeripheralRecord;

/* Opens (creating it and its directories if needed) the database at path; null means the
 * default: $TANDRIL_DB, else $XDG_STATE_HOME/tandril/peripherals.db, else
 * ~/.local/state/tandril/peripherals.db. Closes any database opened before. */
PERIDB_EXPORT int DBOpen(const char *path);
PERIDB_EXPORT void DBClose(void);
/* The path of the open (or default) database; never null. */
PERIDB_EXPORT const char *DBPath(void);
/* One line saying why the last failing call failed; empty when none did. */
PERIDB_EXPORT const char *DBLastError(void);

/* Copies up to capacity records, in identifier order, and sets *total to how many exist. */
PERIDB_EXPORT int DBListRecords(PeripheralRecord *records, uint32_t capacity, uint32_t *total);
/* One record by identifier; DB_ERROR_NOT_FOUND when there is none. */
PERIDB_EXPORT int DBGetRecord(PeripheralId id, PeripheralRecord *record);
/* Removes one entry; DB_ERROR_NOT_FOUND when there is none. */
PERIDB_EXPORT int DBRemoveEntry(PeripheralId id);

#ifdef __cplusplus
}
#endif

#endif /* TANDRIL_PERIDB_HOST_H */
