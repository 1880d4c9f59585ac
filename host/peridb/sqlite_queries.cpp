#include "sqlite_queries.h"

#include <cstdio>
#include <cstring>
#include <ctime>

#include "db_error.h"
#include "db_text.h"
#include "sqlite_error.h"

namespace tandril::peridb {
namespace {

// Ends a write transaction: COMMIT when everything went well, else ROLLBACK, which leaves the
// file as it was.
int Finish(const SqliteFile &session, int result, const char *what) {
  if (result == SQLITE_OK || result == SQLITE_DONE) {
    result = Execute(session.db, "COMMIT");
    if (result == SQLITE_OK) {
      return DB_OK;
    }
  }
  int code = FailSqlite(result, session.db, what, session.path);
  (void)Execute(session.db, "ROLLBACK");
  return code;
}

// Runs `sql`, whose ?1 is peripheral `id`, up to its first row. *result is SQLITE_ROW with
// the statement on that row, SQLITE_DONE when there is no such peripheral, or the failure.
Statement StepById(const SqliteFile &session, const char *sql, PeripheralId id, int *result) {
  Statement statement = Prepare(session.db, sql, result);
  if (*result == SQLITE_OK) {
    *result = sqlite3_bind_int64(statement.get(), 1, id);
  }
  if (*result == SQLITE_OK) {
    *result = sqlite3_step(statement.get());
  }
  return statement;
}

// The answer to a lookup of `id` that found no row: not found, or the failure.
int NoRowFor(const SqliteFile &session, PeripheralId id, int result) {
  if (result == SQLITE_DONE) {
    return Fail(DB_ERROR_NOT_FOUND, "no peripheral %u in %s", id, session.path);
  }
  return FailSqlite(result, session.db, "cannot read", session.path);
}

// Runs an UPDATE/INSERT ... RETURNING id; SQLITE_ROW with *id set, SQLITE_DONE when no row
// matched, or the failure.
int StepReturningId(const SqliteFile &session, const char *sql, std::string_view name,
                    std::string_view port, std::string_view type, int64_t now, int64_t *id) {
  int result = SQLITE_OK;
  Statement statement = Prepare(session.db, sql, &result);
  if (result != SQLITE_OK) {
    return result;
  }
  sqlite3_stmt *s = statement.get();
  if ((result = BindText(s, 1, name)) != SQLITE_OK ||
      (result = BindText(s, 2, port)) != SQLITE_OK ||
      (result = BindText(s, 3, type)) != SQLITE_OK ||
      (result = sqlite3_bind_int64(s, 4, now)) != SQLITE_OK) {
    return result;
  }
  result = sqlite3_step(s);
  if (result == SQLITE_ROW) {
    *id = sqlite3_column_int64(s, 0);
    // A RETURNING statement has done its work at the first row; finish it before COMMIT.
    int done = sqlite3_step(s);
    if (done != SQLITE_DONE) {
      return done;
    }
  }
  return result;
}

void FillRecord(sqlite3_stmt *s, PeripheralRecord *record) {
  std::memset(record, 0, sizeof *record);
  record->id = static_cast<PeripheralId>(sqlite3_column_int64(s, 0));
  CopyText(ColumnText(s, 1), record->name, sizeof record->name);
  CopyText(ColumnText(s, 2), record->port, sizeof record->port);
  CopyText(ColumnText(s, 3), record->type, sizeof record->type);
  record->firstSeen = sqlite3_column_int64(s, 4);
  record->lastSeen = sqlite3_column_int64(s, 5);
}

constexpr const char *kSelectColumns =
    "SELECT id, name, port, type, first_seen, last_seen FROM peripherals";

}  // namespace

int AddEntry(const SqliteFile &session, std::string_view name, std::string_view port,
             std::string_view type, PeripheralId *id) {
  // One write transaction: a second process adding the same peripheral at the same moment
  // waits for this one and then finds the row. An INSERT ... ON CONFLICT would spend an
  // identifier on every repeated probe.
  int result = Execute(session.db, "BEGIN IMMEDIATE");
  if (result != SQLITE_OK) {
    return FailSqlite(result, session.db, "cannot register a peripheral in", session.path);
  }
  int64_t now = static_cast<int64_t>(std::time(nullptr));
  int64_t found = 0;
  result = StepReturningId(session,
                           "UPDATE peripherals SET last_seen = ?4"
                           " WHERE name = ?1 AND port = ?2 AND type = ?3 RETURNING id",
                           name, port, type, now, &found);
  if (result == SQLITE_DONE) {
    result = StepReturningId(session,
                             "INSERT INTO peripherals (name, port, type, first_seen, last_seen)"
                             " VALUES (?1, ?2, ?3, ?4, ?4) RETURNING id",
                             name, port, type, now, &found);
    if (result == SQLITE_DONE) {
      result = SQLITE_INTERNAL;  // an INSERT ... RETURNING always gives its row
    }
  }
  if (result == SQLITE_ROW && !IsValidId(found)) {
    (void)Execute(session.db, "ROLLBACK");
    return Fail(DB_ERROR_IO, "cannot register a peripheral in %s: identifier %lld is out of range",
                session.path, static_cast<long long>(found));
  }
  if (result == SQLITE_CONSTRAINT_CHECK) {
    // The identifier CHECK (the table's only one): every 32-bit identifier has been handed
    // out. Other refusals, a trigger's say, are told in the database's words below.
    (void)Execute(session.db, "ROLLBACK");
    return Fail(DB_ERROR_IO, "cannot register a peripheral in %s: no identifiers left",
                session.path);
  }
  int code =
      Finish(session, result == SQLITE_ROW ? SQLITE_OK : result, "cannot register a peripheral in");
  if (code == DB_OK) {
    *id = static_cast<PeripheralId>(found);
  }
  return code;
}

int CopyField(const SqliteFile &session, PeripheralId id, Field field, char *buffer,
              uint32_t capacity, uint32_t *written) {
  // Column names come from this table only, never from the caller.
  const char *sql = field == Field::kName   ? "SELECT name FROM peripherals WHERE id = ?1"
                    : field == Field::kPort ? "SELECT port FROM peripherals WHERE id = ?1"
                                            : "SELECT type FROM peripherals WHERE id = ?1";
  int result = SQLITE_OK;
  const Statement statement = StepById(session, sql, id, &result);
  if (result == SQLITE_ROW) {
    *written = CopyText(ColumnText(statement.get(), 0), buffer, capacity);
    return DB_OK;
  }
  return NoRowFor(session, id, result);
}

int FindRecord(const SqliteFile &session, PeripheralId id, PeripheralRecord *record) {
  char sql[128];
  std::snprintf(sql, sizeof sql, "%s WHERE id = ?1", kSelectColumns);
  int result = SQLITE_OK;
  const Statement statement = StepById(session, sql, id, &result);
  if (result == SQLITE_ROW) {
    FillRecord(statement.get(), record);
    return DB_OK;
  }
  return NoRowFor(session, id, result);
}

int ListIds(const SqliteFile &session, std::vector<PeripheralNode> &nodes) {
  int result = SQLITE_OK;
  Statement statement = Prepare(session.db, "SELECT id FROM peripherals ORDER BY id", &result);
  while (result == SQLITE_OK && (result = sqlite3_step(statement.get())) == SQLITE_ROW) {
    int64_t id = sqlite3_column_int64(statement.get(), 0);
    if (IsValidId(id)) {
      nodes.push_back(PeripheralNode{nullptr, static_cast<PeripheralId>(id)});
    }
    result = SQLITE_OK;
  }
  if (result != SQLITE_DONE) {
    return FailSqlite(result, session.db, "cannot read", session.path);
  }
  return DB_OK;
}

int ListRecords(const SqliteFile &session, PeripheralRecord *records, uint32_t capacity,
                uint32_t *total) {
  int result = SQLITE_OK;
  char sql[128];
  std::snprintf(sql, sizeof sql, "%s ORDER BY id", kSelectColumns);
  Statement statement = Prepare(session.db, sql, &result);
  return ReadRows(session, statement.get(), result, records, capacity, total,
                  [](sqlite3_stmt *s, PeripheralRecord &record) { FillRecord(s, &record); });
}

int ImportRow(const SqliteFile &session, const PeripheralRecord &row) {
  int result = SQLITE_OK;
  Statement statement =
      Prepare(session.db,
              "INSERT INTO peripherals (name, port, type, first_seen, last_seen)"
              " VALUES (?1, ?2, ?3, ?4, ?5) ON CONFLICT (name, port, type) DO UPDATE SET"
              " first_seen = min(first_seen, excluded.first_seen),"
              " last_seen = max(last_seen, excluded.last_seen)",
              &result);
  sqlite3_stmt *s = statement.get();
  if (result == SQLITE_OK && (result = BindText(s, 1, FieldText(row.name))) == SQLITE_OK &&
      (result = BindText(s, 2, FieldText(row.port))) == SQLITE_OK &&
      (result = BindText(s, 3, FieldText(row.type))) == SQLITE_OK &&
      (result = sqlite3_bind_int64(s, 4, row.firstSeen)) == SQLITE_OK &&
      (result = sqlite3_bind_int64(s, 5, row.lastSeen)) == SQLITE_OK) {
    result = sqlite3_step(s);
  }
  if (result != SQLITE_DONE) {
    return FailSqlite(result, session.db, "cannot copy a peripheral into", session.path);
  }
  return DB_OK;
}

int RemoveEntry(const SqliteFile &session, PeripheralId id) {
  int result = SQLITE_OK;
  Statement statement = Prepare(session.db, "DELETE FROM peripherals WHERE id = ?1", &result);
  if (result == SQLITE_OK) {
    result = sqlite3_bind_int64(statement.get(), 1, id);
  }
  if (result == SQLITE_OK) {
    result = sqlite3_step(statement.get());
  }
  if (result != SQLITE_DONE) {
    return FailSqlite(result, session.db, "cannot remove a peripheral from", session.path);
  }
  if (sqlite3_changes(session.db) == 0) {
    return Fail(DB_ERROR_NOT_FOUND, "no peripheral %u in %s", id, session.path);
  }
  return DB_OK;
}

}  // namespace tandril::peridb
