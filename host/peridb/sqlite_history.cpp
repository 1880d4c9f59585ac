/*
 * Keeps the status history of the peripherals as spans: an answer equal to the newest record moves
 * that record's end, and a different one starts a new record. RecordStatus does this in one write
 * transaction, trying the merge first, inserting only if it changed no row, then trimming.
 * ReadHistory returns one peripheral's records and ListWithStatus each peripheral with its newest
 * one, both filling them through FillStatus. The highest row id marks the newest record, whatever
 * the times say.
 */
#include "sqlite_history.h"

#include <cstdio>
#include <cstring>

#include "db_error.h"
#include "sqlite_error.h"

namespace tandril::peridb {
namespace {

// An answer that says what the newest record says moves that record's end.
constexpr const char *kMerge =
    "UPDATE status_events SET last_at = max(last_at, ?2)"
    " WHERE id = (SELECT id FROM status_events WHERE peripheral = ?1"
    " ORDER BY id DESC LIMIT 1)"
    " AND present = ?3 AND code = ?4 AND online = ?5 AND lines = ?6 AND display = ?7"
    " AND held_by = ?8";
// The parameters are numbered as in kMerge, so BindStatus serves both. ?2 fills both ends of the
// new span.
constexpr const char *kInsert =
    "INSERT INTO status_events"
    " (peripheral, first_at, last_at, present, code, online, lines, display, held_by)"
    " VALUES (?1, ?2, ?2, ?3, ?4, ?5, ?6, ?7, ?8)";
// Both bounds, counted from the peripheral's newest record. Past the count, what goes is
// every record older than the ?3-th newest (NULL, so none, while there are fewer): a walk
// down the index, where a list of the ?3 newest was built and searched at every record.
constexpr const char *kTrim =
    "DELETE FROM status_events WHERE peripheral = ?1 AND (last_at < (SELECT last_at"
    " FROM status_events WHERE peripheral = ?1 ORDER BY id DESC LIMIT 1) - ?2 OR id < (SELECT id"
    " FROM status_events WHERE peripheral = ?1 ORDER BY id DESC LIMIT 1 OFFSET ?3 - 1))";

// FillStatus reads the columns by position in this order, and ListWithStatus spells out the same
// order in its own SELECT. All three must change together.
constexpr const char *kEventColumns =
    "first_at, last_at, present, code, online, lines, display, held_by";

// Binds ?1 to ?8 and stops at the first failure, which it returns. A statement run with it must
// use the same numbering.
int BindStatus(sqlite3_stmt *s, PeripheralId id, const StoredStatus &status) {
  int result = SQLITE_OK;
  (void)((result = sqlite3_bind_int64(s, 1, id)) == SQLITE_OK &&
         (result = sqlite3_bind_int64(s, 2, status.at)) == SQLITE_OK &&
         (result = sqlite3_bind_int64(s, 3, status.present)) == SQLITE_OK &&
         (result = sqlite3_bind_int64(s, 4, status.code)) == SQLITE_OK &&
         (result = sqlite3_bind_int64(s, 5, status.online)) == SQLITE_OK &&
         (result = sqlite3_bind_int64(s, 6, status.lines)) == SQLITE_OK &&
         (result = BindText(s, 7, status.display)) == SQLITE_OK &&
         (result = BindText(s, 8, status.heldBy)) == SQLITE_OK);
  return result;
}

// Runs sql with the status bound; SQLITE_DONE or the failure.
int RunWithStatus(const SqliteFile &file, const char *sql, PeripheralId id,
                  const StoredStatus &status) {
  int result = SQLITE_OK;
  Statement statement = Prepare(file.db, sql, &result);
  if (result == SQLITE_OK) {
    result = BindStatus(statement.get(), id, status);
  }
  // Neither statement returns rows, so a single step runs it to the end.
  return result == SQLITE_OK ? sqlite3_step(statement.get()) : result;
}

// Must run inside the caller's transaction. For the age bound, a newest record ending at 10000 and
// a limit of 2000 remove what ended before 8000; a record ending at exactly 8000 stays.
int Trim(const SqliteFile &file, PeripheralId id) {
  int result = SQLITE_OK;
  Statement statement = Prepare(file.db, kTrim, &result);
  sqlite3_stmt *s = statement.get();
  if (result == SQLITE_OK && (result = sqlite3_bind_int64(s, 1, id)) == SQLITE_OK &&
      (result = sqlite3_bind_int64(s, 2, DB_HISTORY_MAX_AGE_SECONDS)) == SQLITE_OK &&
      (result = sqlite3_bind_int64(s, 3, DB_HISTORY_MAX_RECORDS)) == SQLITE_OK) {
    result = sqlite3_step(s);
  }
  return result;
}

// Fills record from the event columns starting at first; a row without one (a LEFT JOIN
// that found none) leaves it zero.
void FillStatus(sqlite3_stmt *s, int first, StatusRecord *record) {
  // Clears the whole struct first, so no earlier text remains behind a shorter one.
  std::memset(record, 0, sizeof *record);
  // first is 0 for ReadHistory, whose SELECT has only event columns, and 7 for ListWithStatus,
  // where other columns come before them.
  record->since = sqlite3_column_int64(s, first);
  record->until = sqlite3_column_int64(s, first + 1);
  record->present = static_cast<uint32_t>(sqlite3_column_int64(s, first + 2));
  record->code = static_cast<uint32_t>(sqlite3_column_int64(s, first + 3));
  record->online = static_cast<uint32_t>(sqlite3_column_int64(s, first + 4));
  record->lines = static_cast<uint32_t>(sqlite3_column_int64(s, first + 5));
  CopyText(ColumnText(s, first + 6), record->display, sizeof record->display);
  CopyText(ColumnText(s, first + 7), record->heldBy, sizeof record->heldBy);
}

}  // namespace

// Only the newest record is compared. Code 10 at 100 and again at 160 gives one record from 100 to
// 160; code 20 at 200 adds a second, and code 10 at 220 a third, because the first is no longer
// the newest.
int RecordStatus(const SqliteFile &file, PeripheralId id, const StoredStatus &status) {
  // One write transaction: the merge, the insert and the trim are seen together or not at all.
  int result = Execute(file.db, "BEGIN IMMEDIATE");
  if (result != SQLITE_OK) {
    return FailSqlite(result, file.db, "cannot record a status in", file.path);
  }
  Statement known = Prepare(file.db, "SELECT 1 FROM peripherals WHERE id = ?1", &result);
  if (result == SQLITE_OK && (result = sqlite3_bind_int64(known.get(), 1, id)) == SQLITE_OK) {
    result = sqlite3_step(known.get());
  }
  // Ended by hand, as its scope would otherwise keep the lookup open through the writes and the
  // COMMIT or ROLLBACK below.
  known.reset();
  if (result == SQLITE_DONE) {
    (void)Execute(file.db, "ROLLBACK");
    return Fail(DB_ERROR_NOT_FOUND, "no peripheral %u in %s", id, file.path);
  }
  if (result == SQLITE_ROW) {
    result = RunWithStatus(file, kMerge, id, status);
  }
  // Zero means there was no record yet or the newest one differs. The count is of rows matched, so
  // an answer with an earlier time still counts as merged although max() leaves last_at alone. It
  // belongs to the latest write on this connection, so no other write may come between the merge
  // and this test.
  if (result == SQLITE_DONE && sqlite3_changes(file.db) == 0) {
    result = RunWithStatus(file, kInsert, id, status);
  }
  // Runs after a merge as well, since a later last_at on the newest record can push old ones past
  // the age bound.
  if (result == SQLITE_DONE) {
    result = Trim(file, id);
  }
  if (result == SQLITE_DONE) {
    result = Execute(file.db, "COMMIT");
  }
  if (result != SQLITE_OK) {
    // The failure is recorded before the ROLLBACK, which would replace the connection's error
    // text.
    const int code = FailSqlite(result, file.db, "cannot record a status in", file.path);
    (void)Execute(file.db, "ROLLBACK");
    return code;
  }
  return DB_OK;
}

// Gives the records newest first, at most DB_HISTORY_MAX_RECORDS of them. An unknown peripheral is
// not told apart from one without history.
int ReadHistory(const SqliteFile &file, PeripheralId id, StatusRecord *records, uint32_t capacity,
                uint32_t *total) {
  // The text takes 137 characters before the limit, and a 32-bit number at most 11 more. snprintf
  // cuts what does not fit, so check the size again when kEventColumns grows.
  char sql[192];
  std::snprintf(sql, sizeof sql,
                "SELECT %s FROM status_events WHERE peripheral = ?1 ORDER BY id DESC LIMIT %d",
                kEventColumns, DB_HISTORY_MAX_RECORDS);
  int result = SQLITE_OK;
  Statement statement = Prepare(file.db, sql, &result);
  if (result == SQLITE_OK) {
    result = sqlite3_bind_int64(statement.get(), 1, id);
  }
  return ReadRows(file, statement.get(), result, records, capacity, total,
                  [](sqlite3_stmt *s, StatusRecord &record) { FillStatus(s, 0, &record); });
}

// The LEFT JOIN keeps peripherals that have no record yet. The file's rows carry no host name
// here, so the caller's host goes into each one.
int ListWithStatus(const SqliteFile &file, std::string_view host, FleetStatus *records,
                   uint32_t capacity, uint32_t *total) {
  // One statement, one snapshot: the count, the rows and their records agree.
  constexpr const char *kSql =
      "SELECT p.id, p.name, p.port, p.type, p.first_seen, p.last_seen, e.id IS NOT NULL,"
      " e.first_at, e.last_at, e.present, e.code, e.online, e.lines, e.display, e.held_by"
      " FROM peripherals p LEFT JOIN status_events e ON e.id = (SELECT id FROM status_events"
      " WHERE peripheral = p.id ORDER BY id DESC LIMIT 1) ORDER BY p.id";
  int result = SQLITE_OK;
  Statement statement = Prepare(file.db, kSql, &result);
  return ReadRows(file, statement.get(), result, records, capacity, total,
                  [host](sqlite3_stmt *s, FleetStatus &row) {
                    CopyText(host, row.fleet.host, sizeof row.fleet.host);
                    PeripheralRecord &p = row.fleet.peripheral;
                    p.id = static_cast<PeripheralId>(sqlite3_column_int64(s, 0));
                    CopyText(ColumnText(s, 1), p.name, sizeof p.name);
                    CopyText(ColumnText(s, 2), p.port, sizeof p.port);
                    CopyText(ColumnText(s, 3), p.type, sizeof p.type);
                    p.firstSeen = sqlite3_column_int64(s, 4);
                    p.lastSeen = sqlite3_column_int64(s, 5);
                    // The column is e.id IS NOT NULL, so it is 1 when the join found a record and
                    // 0 otherwise.
                    row.hasStatus = static_cast<uint32_t>(sqlite3_column_int64(s, 6));
                    if (row.hasStatus != 0) {
                      // Six peripheral columns and the hasStatus column come first, so the event
                      // columns start at 7. Adding a column before them moves this number.
                      FillStatus(s, 7, &row.status);
                    }
                  });
}

}  // namespace tandril::peridb
