/*
 * Keeps a status history per peripheral in PostgreSQL as stretches of time: a status equal to the
 * newest record lengthens it, a different one starts a new row. Recording runs as one transaction
 * that locks the peripheral's row, tries the merge, inserts if nothing merged, trims and commits.
 * The two reads are single statements whose rows pass through CopyRows and FillStatus into the
 * caller's array.
 */
#include "pg_history.h"

#include <cstring>
#include <string>

#include "db_error.h"
#include "db_text.h"

namespace tandril::peridb {
namespace {

// Taken first, so two hosts' processes recording for one peripheral go one after the other
// and each sees the record the other wrote.
constexpr const char *kLockPeripheral =
    "SELECT 1 FROM peripherals WHERE id = $1 AND host = $2 FOR UPDATE";
// The comparison stands outside the subselect on purpose: the newest row is picked first and then
// compared. After the statuses A, B, another A matches no row here and becomes a third record;
// with the comparison inside, the old A would be stretched across B.
constexpr const char *kMerge =
    "UPDATE status_events SET last_at = GREATEST(last_at, $2)"
    " WHERE id = (SELECT id FROM status_events WHERE peripheral = $1"
    " ORDER BY id DESC LIMIT 1)"
    " AND present = $3 AND code = $4 AND online = $5 AND lines = $6 AND display = $7"
    " AND held_by = $8";
// Binds the same eight parameters in the same order as kMerge; $2 serves as both ends of the new
// record.
constexpr const char *kInsert =
    "INSERT INTO status_events"
    " (peripheral, first_at, last_at, present, code, online, lines, display, held_by)"
    " VALUES ($1, $2, $2, $3, $4, $5, $6, $7, $8)";
// Two bounds, each enough to delete a row: more than $2 seconds older than the newest last_at, or
// not among the $3 highest ids. With $3 of 2 and ids 5, 8 and 9, row 5 goes however recent it is.
constexpr const char *kTrim =
    "DELETE FROM status_events WHERE peripheral = $1 AND (last_at < (SELECT last_at"
    " FROM status_events WHERE peripheral = $1 ORDER BY id DESC LIMIT 1) - $2 OR id NOT IN"
    " (SELECT id FROM status_events WHERE peripheral = $1 ORDER BY id DESC LIMIT $3))";

// The texts are read no longer than a record's fields (see FillStatus): a row written behind
// the library's back may hold far more.
static_assert(sizeof(StatusRecord{}.display) == 128 && sizeof(StatusRecord{}.heldBy) == 64,
              "the texts' bounds in the reads");

// Reads eight neighbouring columns starting at `first`, in the order first_at, last_at, present,
// code, online, lines, display, held_by. The history read starts at 0 and the fleet list at 8, so
// both SELECTs must keep this order.
void FillStatus(const PGresult *result, int row, int first, StatusRecord *record) {
  std::memset(record, 0, sizeof *record);
  record->since = PgNumber(result, row, first);
  record->until = PgNumber(result, row, first + 1);
  record->present = static_cast<uint32_t>(PgNumber(result, row, first + 2));
  record->code = static_cast<uint32_t>(PgNumber(result, row, first + 3));
  record->online = static_cast<uint32_t>(PgNumber(result, row, first + 4));
  record->lines = static_cast<uint32_t>(PgNumber(result, row, first + 5));
  // The display went in as bytea through PgBytes and must be decoded; held_by is bound and read as
  // plain text.
  CopyText(PgBytesColumn(result, row, first + 6), record->display, sizeof record->display);
  CopyText(PgText(result, row, first + 7), record->heldBy, sizeof record->heldBy);
}

// Saves the recorded reason before sending ROLLBACK, which could replace it when it fails, then
// records it again with code. Without the ROLLBACK the session would stay inside the broken
// transaction and refuse later statements.
int Rollback(PgConnection &connection, int code) {
  PgResult ignored;
  const std::string kept = LastError();
  (void)connection.Run("roll back on", "ROLLBACK", {}, &ignored, false);
  return Fail(code, "%s", kept.c_str());
}

}  // namespace

// From the lock on, each step runs only if the one before it succeeded, and the single return at
// the end commits nothing by itself: it rolls back whatever failed, COMMIT included.
int RecordServerStatus(PgConnection &connection, std::string_view host, PeripheralId id,
                       const StoredStatus &status) {
  const std::string peripheral = std::to_string(id);
  const std::string at = std::to_string(status.at);
  const std::string present = std::to_string(status.present);
  const std::string code = std::to_string(status.code);
  const std::string online = std::to_string(status.online);
  const std::string lines = std::to_string(status.lines);
  const std::string display = PgBytes(status.display);
  const char *what = "record a status in";
  PgResult result;
  // Only BEGIN may run again on a fresh connection: a transaction cut off part way is gone.
  int failure = connection.Run(what, "BEGIN", {}, &result);
  if (failure != DB_OK) {
    return failure;
  }
  failure = connection.Run(what, kLockPeripheral, {peripheral, host}, &result, false);
  // An id registered by another host matches no row either, so a host cannot add to another's
  // history.
  if (failure == DB_OK && PQntuples(result.get()) == 0) {
    return Rollback(connection, Fail(DB_ERROR_NOT_FOUND, "no peripheral %u of this host in %s", id,
                                     connection.Shown()));
  }
  if (failure == DB_OK) {
    failure = connection.Run(what, kMerge,
                             {peripheral, at, present, code, online, lines, display, status.heldBy},
                             &result, false);
  }
  // PQcmdTuples gives the number of updated rows as text. "0" means the newest record differs or
  // there is none yet. The row lock keeps another recorder from slipping in between this test and
  // the insert.
  if (failure == DB_OK && std::strcmp(PQcmdTuples(result.get()), "0") == 0) {
    failure = connection.Run(what, kInsert,
                             {peripheral, at, present, code, online, lines, display, status.heldBy},
                             &result, false);
  }
  // Needed after a merge as well: a later last_at on the newest record moves the age limit
  // forward, and older rows may now fall behind it.
  if (failure == DB_OK) {
    failure = connection.Run(what, kTrim,
                             {peripheral, std::to_string(DB_HISTORY_MAX_AGE_SECONDS),
                              std::to_string(DB_HISTORY_MAX_RECORDS)},
                             &result, false);
  }
  if (failure == DB_OK) {
    failure = connection.Run(what, "COMMIT", {}, &result, false);
  }
  return failure == DB_OK ? DB_OK : Rollback(connection, failure);
}

int ReadServerHistory(PgConnection &connection, PeripheralId id, StatusRecord *records,
                      uint32_t capacity, uint32_t *total) {
  PgResult result;
  // *total can be no more than DB_HISTORY_MAX_RECORDS, even if the table holds more rows, because
  // the LIMIT applies before the rows are counted.
  const int code = connection.Run(
      "read",
      "SELECT first_at, last_at, present, code, online, lines, substring(display FOR 128),"
      " substring(held_by FOR 64)"
      " FROM status_events WHERE peripheral = $1 ORDER BY id DESC LIMIT $2",
      {std::to_string(id), std::to_string(DB_HISTORY_MAX_RECORDS)}, &result);
  if (code != DB_OK) {
    return code;
  }
  CopyRows(result.get(), records, capacity, total,
           [](const PGresult *r, int row, StatusRecord &out) { FillStatus(r, row, 0, &out); });
  return DB_OK;
}

int ListServerFleetStatus(PgConnection &connection, FleetStatus *records, uint32_t capacity,
                          uint32_t *total) {
  // The newest record of each peripheral through its index, in one statement: one snapshot.
  // Newest is the last one added: the hosts' clocks may run back or ahead. Rows outside the
  // identifiers a call hands out are left out, as in every list.
  PgResult result;
  // The LEFT JOIN keeps peripherals that have no status yet; their e columns are all NULL, and
  // "e.id IS NOT NULL" tells them apart from a status full of zeros.
  const int code = connection.Run(
      "read",
      "SELECT p.id, substring(p.name FOR 128), substring(p.port FOR 32), substring(p.type FOR 64),"
      " p.first_seen, p.last_seen, substring(p.host FOR 128), e.id IS NOT NULL, e.first_at,"
      " e.last_at, e.present, e.code, e.online, e.lines, substring(e.display FOR 128),"
      " substring(e.held_by FOR 64) FROM peripherals p LEFT JOIN LATERAL (SELECT * FROM "
      "status_events s"
      " WHERE s.peripheral = p.id ORDER BY s.id DESC LIMIT 1) e ON true"
      " WHERE p.id BETWEEN 1 AND 4294967295 ORDER BY p.host, p.id",
      {}, &result);
  if (code != DB_OK) {
    return code;
  }
  CopyRows(result.get(), records, capacity, total,
           [](const PGresult *r, int row, FleetStatus &out) {
             PeripheralRecord &p = out.fleet.peripheral;
             p.id = static_cast<PeripheralId>(PgNumber(r, row, 0));
             CopyText(PgBytesColumn(r, row, 1), p.name, sizeof p.name);
             CopyText(PgBytesColumn(r, row, 2), p.port, sizeof p.port);
             CopyText(PgBytesColumn(r, row, 3), p.type, sizeof p.type);
             p.firstSeen = PgNumber(r, row, 4);
             p.lastSeen = PgNumber(r, row, 5);
             CopyText(PgText(r, row, 6), out.fleet.host, sizeof out.fleet.host);
             // PostgreSQL sends a boolean as the text "t" or "f".
             out.hasStatus = PgText(r, row, 7) == "t" ? 1 : 0;
             if (out.hasStatus != 0) {
               // Column 8 is e.first_at, after six peripheral columns, the host and the flag.
               // Without a record the status stays zeroed, as CopyRows left it.
               FillStatus(r, row, 8, &out.status);
             }
           });
  return DB_OK;
}

}  // namespace tandril::peridb
