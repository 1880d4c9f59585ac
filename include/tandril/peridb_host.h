/* The database calls of the host itself, beyond the five the module makes (tandril/peridb.h).
 * The module never calls these. All of them are safe to call before DBOpen: the database
 * then opens at its default place on first use. Calls from several threads are serialised;
 * a fork() while another thread is inside a call waits for that call to end, and the child
 * opens a connection of its own on its first call. */
#ifndef TANDRIL_PERIDB_HOST_H
#define TANDRIL_PERIDB_HOST_H

#include <stdint.h>

#include "tandril/peridb.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Result codes of the host calls. */
#define DB_OK 0
#define DB_ERROR_OPEN 1    /* the file cannot be opened or created */
#define DB_ERROR_CORRUPT 2 /* the file is not a database of ours */
#define DB_ERROR_IO 3      /* a read or write failed (locked, read-only, full) */
#define DB_ERROR_NOT_FOUND 4
#define DB_ERROR_ARGUMENT 5 /* a null pointer where one is needed */
/* The database server cannot be reached, stopped answering, or timed out (a lock, a
 * statement): a fault that passes by itself, worth trying again later. */
#define DB_ERROR_UNREACHABLE 6
#define DB_ERROR_ACCESS 7     /* the server refused the login or the operation */
#define DB_ERROR_OTHER_HOST 8 /* DBImportRecord: another host's row, which a file does not hold */

typedef struct PeripheralRecord {
  PeripheralId id;
  char name[DB_NAME_SIZE];
  char port[DB_LOCAL_PORT_SIZE];
  char type[DB_CONNECTION_TYPE_SIZE];
  int64_t firstSeen; /* seconds since the epoch */
  int64_t lastSeen;
} PeripheralRecord;

/* The room for a host's name in a FleetRecord, its terminator included. */
#define DB_HOST_ID_SIZE 128u

/* One row of a store shared by several hosts: which host saw the peripheral. */
typedef struct FleetRecord {
  char host[DB_HOST_ID_SIZE];
  PeripheralRecord peripheral;
} FleetRecord;

/* The host's one database, shared by every program on it: a folder of root and the group
 * below (mode 3775, created by the packages, or by the library when it runs as root), the
 * file and its WAL files mode 0660 in that group. */
#define DB_SYSTEM_FOLDER "/var/lib/tandril"
#define DB_SYSTEM_PATH DB_SYSTEM_FOLDER "/peripherals.db"
#define DB_SYSTEM_GROUP "lp"

/* Opens the database at path; null means the default: $TANDRIL_DB, else DB_SYSTEM_PATH.
 * A postgresql:// or postgres:// URI, or a key=value connection string, opens that
 * PostgreSQL database; anything else is a SQLite file, created (with its directories, mode
 * per the umask; mode 0660 in a set-group-ID folder) when missing; what is there must be a
 * regular file. A location refused here (empty, too long) stays chosen: later calls fail
 * rather than open the default database. A file deleted or
 * replaced while open is noticed by the next call, which opens what the path then holds.
 * Closes any database opened before. */
PERIDB_EXPORT int DBOpen(const char *path);
/* After DBClose the next call opens the default database again. */
PERIDB_EXPORT void DBClose(void);
/* The path of the open (or default) database, any password replaced by ***; never null,
 * empty when the location given to DBOpen was refused (empty or too long). Valid until the
 * next DBOpen or DBClose. */
PERIDB_EXPORT const char *DBPath(void);
/* One line saying why the last failing call on this thread failed; empty when none did. */
PERIDB_EXPORT const char *DBLastError(void);

/* A line for the host's user that reports no failure: today only that the server cannot be
 * reached and this host's copy answers ("server unreachable, using this host's copy from
 * 2026-12-25 22:10:05Z"), once per outage. The library prints nothing itself: the handler is
 * called with the line on the thread of the call that has it, inside that call, and must not
 * call back into the library. Null (the default) drops the notices. Process-wide; the
 * module's calls report through it too. */
typedef void (*DBNoticeHandler)(const char *line);
PERIDB_EXPORT void DBSetNoticeHandler(DBNoticeHandler handler);

/* How long a call waits for another process's write to finish before it gives up
 * (DB_ERROR_IO, or 0 from DBAddEntry). Applies at once and to later opens; 2000 ms unless
 * set. */
PERIDB_EXPORT void DBSetBusyTimeout(uint32_t milliseconds);
PERIDB_EXPORT uint32_t DBGetBusyTimeout(void);

/* Copies up to capacity records, in identifier order, and sets *total (when not null) to how
 * many exist. records may be null when capacity is 0. Texts longer than a field are cut at
 * a byte boundary. */
PERIDB_EXPORT int DBListRecords(PeripheralRecord *records, uint32_t capacity, uint32_t *total);
/* One record by identifier; DB_ERROR_NOT_FOUND when there is none. */
PERIDB_EXPORT int DBGetRecord(PeripheralId id, PeripheralRecord *record);
/* Removes one entry; DB_ERROR_NOT_FOUND when there is none. */
PERIDB_EXPORT int DBRemoveEntry(PeripheralId id);

/* The rows are this host's only; these two see every host's. DBListFleet copies as
 * DBListRecords does, in host then identifier order. DBImportRecord stores a row copied from
 * another store under its host (a SQLite file holds only this host's rows: another host's
 * gives DB_ERROR_OTHER_HOST and nothing is stored): a new one is registered, a known one keeps the
 * earlier first-seen and the later last-seen time. The identifier in the row is not kept; the store
 * gives its own. */
PERIDB_EXPORT int DBListFleet(FleetRecord *records, uint32_t capacity, uint32_t *total);
PERIDB_EXPORT int DBImportRecord(const FleetRecord *record);
/* This host's name in the rows: $TANDRIL_HOST_ID, else an id derived from /etc/machine-id
 * with a key of this library's (32 hex digits; the machine ID itself is never used), else the
 * host name. */
PERIDB_EXPORT const char *DBHostId(void);

/* What a printer said about its state, as the hosts record it. One record covers a stretch of
 * time in one state: an answer that says the same as the record before it only moves that
 * record's `until`. A field the printer did not send is left out of `present`. */
#define DB_STATUS_CODE 0x1u    /* code holds the PJL status code */
#define DB_STATUS_DISPLAY 0x2u /* display holds the printer's display text */
#define DB_STATUS_ONLINE 0x4u  /* online is 1 (online) or 0 (offline) */
#define DB_STATUS_LINES 0x8u   /* lines holds the port's status lines */
/* The port's status lines (lines): */
#define DB_LINE_PAPER_OUT 0x1u
#define DB_LINE_OFFLINE 0x2u /* not selected */
#define DB_LINE_ERROR 0x4u
#define DB_LINE_BUSY 0x8u

/* The history each peripheral keeps: records whose until is older than the age (counted back
 * from the newest one recorded) go, and so does all but the newest count. */
#define DB_HISTORY_MAX_AGE_SECONDS (30 * 86400)
#define DB_HISTORY_MAX_RECORDS 500

typedef struct StatusRecord {
  int64_t since;    /* when this state was first seen, seconds since the epoch */
  int64_t until;    /* when it was last seen */
  uint32_t present; /* DB_STATUS_* */
  uint32_t code;
  uint32_t online;
  uint32_t lines; /* DB_LINE_* */
  char display[128];
  char heldBy[64]; /* the program that had the port when the answer came, e.g. "tandril status" */
} StatusRecord;

/* A row of DBListFleetStatus: a peripheral and the last status recorded for it. */
typedef struct FleetStatus {
  FleetRecord fleet;
  uint32_t hasStatus; /* 0: nothing recorded yet, status is all zero */
  StatusRecord status;
} FleetStatus;

/* Records an answer from this host's peripheral id, got at status->until (0: now; since is
 * not read), and trims that peripheral's history to the bounds above. DB_ERROR_NOT_FOUND
 * for a peripheral this host does not have, DB_ERROR_ARGUMENT for a null status. */
PERIDB_EXPORT int DBRecordStatus(PeripheralId id, const StatusRecord *status);
/* A peripheral's records, newest first (the last added first), whichever host it is on;
 * copies up to capacity and sets *total (when not null) to how many there are, never more
 * than DB_HISTORY_MAX_RECORDS however many rows were written behind the library's back (0
 * for an unknown identifier). */
PERIDB_EXPORT int DBStatusHistory(PeripheralId id, StatusRecord *records, uint32_t capacity,
                                  uint32_t *total);
/* Every host's peripherals, as DBListFleet gives them, each with its newest record. */
PERIDB_EXPORT int DBListFleetStatus(FleetStatus *records, uint32_t capacity, uint32_t *total);

/* A printer's lifetime page counter as the hosts read it. One reading covers a stretch of time
 * at one value: a reading of the same count only moves its `until`. A count lower than the
 * reading before (a replaced formatter board) is kept and marked, and adds no pages. */
#define DB_COUNTER_RESET 0x1u /* lower than the reading before it */
/* The readings each peripheral keeps, bounded as its status history. */
#define DB_COUNTERS_MAX_AGE_SECONDS (400 * 86400)
#define DB_COUNTERS_MAX_READINGS 1000
/* The highest count stored: a larger one is not a page counter. */
#define DB_COUNTER_MAX 0x7FFFFFFFFFFFFFFFull

typedef struct CounterReading {
  int64_t since;  /* when the counter was first read at `pages`, seconds since the epoch */
  int64_t until;  /* when it was last read at it */
  uint64_t pages; /* the lifetime count */
  uint64_t added; /* pages more than the reading before; 0 for the first and a reset */
  uint32_t flags; /* DB_COUNTER_* */
  uint32_t reserved;
} CounterReading;

/* A row of DBListFleetCounters: a peripheral's newest reading and what was added since a
 * time the caller names. */
typedef struct FleetCounter {
  PeripheralId id;
  uint32_t resets;     /* readings marked DB_COUNTER_RESET since that time */
  uint64_t pages;      /* the newest reading's count */
  uint64_t pagesSince; /* pages added by readings first made since that time */
  int64_t at;          /* the newest reading's until */
} FleetCounter;

/* Records that this host's peripheral id counted `pages` at `at` (0: now), and trims its
 * readings to the bounds above. DB_ERROR_NOT_FOUND for a peripheral this host does not have,
 * DB_ERROR_ARGUMENT for a count above DB_COUNTER_MAX. */
PERIDB_EXPORT int DBRecordCounter(PeripheralId id, uint64_t pages, int64_t at);
/* A peripheral's readings, newest first, whichever host it is on; copies up to capacity and
 * sets *total (when not null) to how many there are, never more than DB_COUNTERS_MAX_READINGS
 * however many rows were written behind the library's back. */
PERIDB_EXPORT int DBCounterHistory(PeripheralId id, CounterReading *records, uint32_t capacity,
                                   uint32_t *total);
/* Stores a peripheral's readings as another store gave them (newest first, as
 * DBCounterHistory copies them), their reset marks and added pages as they are, for this
 * host's peripheral id when it has no reading yet; *stored (when not null) is 1 when they
 * were stored, 0 when the peripheral had readings already and nothing changed. Trimmed to the
 * bounds above. DB_ERROR_ARGUMENT, nothing stored, for readings no counter gives (since
 * after until, more added than counted, unknown flags, above DB_COUNTER_MAX or
 * more than DB_COUNTERS_MAX_READINGS); DB_ERROR_NOT_FOUND for a peripheral this host does not
 * have. */
PERIDB_EXPORT int DBImportCounters(PeripheralId id, const CounterReading *readings, uint32_t count,
                                   uint32_t *stored);
/* Every host's peripherals that have a reading, in identifier order, each with its newest
 * reading and what readings first made at or after `since` added. */
PERIDB_EXPORT int DBListFleetCounters(int64_t since, FleetCounter *records, uint32_t capacity,
                                      uint32_t *total);

/* What a printer says of itself, and which of the questions it did not answer. */
#define DB_QUERY_PAGECOUNT 0x1u /* PJL INFO PAGECOUNT */
#define DB_QUERY_ID 0x2u        /* PJL INFO ID */
#define DB_QUERY_CONFIG 0x4u    /* PJL INFO CONFIG */

typedef struct Inventory {
  int64_t at;       /* when it was read, seconds since the epoch */
  uint32_t ignored; /* DB_QUERY_* the printer let go unanswered when asked */
  uint32_t reserved;
  char model[128];     /* as INFO ID names it */
  char serial[64];     /* the device ID's serial number */
  char deviceId[1024]; /* the IEEE 1284 device ID */
  char config[1024];   /* the INFO CONFIG answer's lines, LF ended */
} Inventory;

/* Replaces this host's peripheral id's inventory (at 0: now); DB_ERROR_NOT_FOUND for a
 * peripheral this host does not have. */
PERIDB_EXPORT int DBSetInventory(PeripheralId id, const Inventory *inventory);
/* A peripheral's inventory, whichever host it is on; DB_ERROR_NOT_FOUND when none was kept. */
PERIDB_EXPORT int DBGetInventory(PeripheralId id, Inventory *inventory);

/* A printer's supplies (toner, ink, drums, waste boxes) as it last reported them: each
 * read replaces the peripheral's whole set. The special levels are the Printer MIB's, kept
 * as sent, never as numbers to compute with. */
#define DB_SUPPLY_LEVEL_OTHER (-1) /* the Printer MIB's special values, kept as sent */
#define DB_SUPPLY_LEVEL_UNKNOWN (-2)
#define DB_SUPPLY_LEVEL_SOME (-3) /* "some remains" */
#define DB_SUPPLIES_MAX 32
#define DB_SUPPLY_DESCRIPTION_SIZE 64u

typedef struct SupplyLevel {
  uint32_t index;       /* the printer's own number for it (prtMarkerSuppliesIndex) */
  int32_t level;        /* >= 0 in the supply's units, or DB_SUPPLY_LEVEL_* */
  int32_t maxCapacity;  /* > 0, or DB_SUPPLY_LEVEL_OTHER / _UNKNOWN */
  uint32_t kind;        /* prtMarkerSuppliesType (3 toner, 5 ink, ...), 0 when not known */
  char description[64]; /* prtMarkerSuppliesDescription as printable text */
} SupplyLevel;

/* A row of DBListFleetSupplies: one supply of one peripheral. */
typedef struct FleetSupply {
  PeripheralId id;
  uint32_t reserved;
  int64_t at; /* when the peripheral's supplies were read, seconds since the epoch */
  SupplyLevel supply;
} FleetSupply;

/* Replaces this host's peripheral id's supplies with `count` levels read at `at` (0: now).
 * Kept in the order given. Refused with DB_ERROR_ARGUMENT, nothing changed: levels null with
 * a count, a count above DB_SUPPLIES_MAX, two levels with one index, a level below
 * DB_SUPPLY_LEVEL_SOME, a maxCapacity of 0 or below DB_SUPPLY_LEVEL_UNKNOWN, a description
 * that is not terminated within its field, not well-formed UTF-8 or holds a control
 * character. DB_ERROR_NOT_FOUND for a peripheral this host does not have. A count of 0
 * records that the printer reported none. */
PERIDB_EXPORT int DBSetSupplies(PeripheralId id, const SupplyLevel *levels, uint32_t count,
                                int64_t at);
/* A peripheral's supplies as last set, whichever host it is on: copies up to capacity (levels
 * may be null when capacity is 0), sets *count to how many there are (at most
 * DB_SUPPLIES_MAX) and *at (when not null) to when they were read. DB_ERROR_NOT_FOUND when
 * none were ever set. */
PERIDB_EXPORT int DBGetSupplies(PeripheralId id, SupplyLevel *levels, uint32_t capacity,
                                uint32_t *count, int64_t *at);
/* Every host's supplies, in peripheral identifier order and each peripheral's in the order
 * set; copies as DBListRecords does. */
PERIDB_EXPORT int DBListFleetSupplies(FleetSupply *records, uint32_t capacity, uint32_t *total);

/* The name each host gives itself (its host name), beside the id its rows carry: for people
 * to read, never to tell hosts apart. A host records its own when it first registers a
 * peripheral in a process: $TANDRIL_HOST_NAME, else gethostname(); a name longer than
 * DB_HOST_NAME_SIZE - 1 bytes, not well-formed UTF-8 or holding a control character is not
 * recorded. */
#define DB_HOST_NAME_SIZE 64u

typedef struct HostName {
  char host[DB_HOST_ID_SIZE]; /* the id, as FleetRecord.host */
  char name[DB_HOST_NAME_SIZE];
  int64_t at; /* when the host recorded it, seconds since the epoch */
} HostName;

/* Every host's recorded name, in host id order; copies as DBListRecords does. A stored name
 * that is not printable text (written behind the library's back) is left out. */
PERIDB_EXPORT int DBListHostNames(HostName *records, uint32_t capacity, uint32_t *total);
/* Records name->name as this host's name as another store had it at name->at.
 * DB_ERROR_OTHER_HOST when name->host is not this host's id (DBHostId), DB_ERROR_ARGUMENT for
 * a name that may not be recorded (as above). */
PERIDB_EXPORT int DBImportHostName(const HostName *name);
/* The name this host records for itself, as above; "" when it has none that may be
 * recorded. Never null. */
PERIDB_EXPORT const char *DBHostName(void);

#ifdef __cplusplus
}
#endif

#endif /* TANDRIL_PERIDB_HOST_H */
