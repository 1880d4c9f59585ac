/*
 * Keeps each peripheral's supply levels, and the names of hosts, in the SQLite file. A supplies
 * report spans two tables: supply_reads holds the time of the last read, supplies its levels by
 * position. SetSupplies replaces both in one transaction and GetSupplies reads both in one, so a
 * time is not paired with another report's levels. The write passes a single SQLite result from
 * step to step, each running only when the one before ended as expected, and Finish turns the last
 * into a commit or a rollback.
 */
#include "sqlite_supplies.h"

#include "db_error.h"
#include "sqlite_error.h"
#include "supply_rows.h"

namespace tandril::peridb {
namespace {

constexpr const char *kMarkRead =
    "INSERT INTO supply_reads (peripheral, read_at) VALUES (?1, ?2)"
    " ON CONFLICT (peripheral) DO UPDATE SET read_at = excluded.read_at";
constexpr const char *kInsert =
    "INSERT INTO supplies (peripheral, position, supply, level, max_capacity, kind, description)"
    " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)";
// A peripheral's, by position; the position's bound keeps it to DB_SUPPLIES_MAX rows.
constexpr const char *kRead =
    "SELECT supply, level, max_capacity, kind, description FROM supplies"
    " WHERE peripheral = ?1 ORDER BY position";

// Binds in list order from ?1 and stops at the first failure. kInsert gets its six integers here
// and its text, ?7, separately.
int BindAll(sqlite3_stmt *statement, std::initializer_list<int64_t> values) {
  int index = 1;
  for (const int64_t value : values) {
    if (const int result = sqlite3_bind_int64(statement, index++, value); result != SQLITE_OK) {
      return result;
    }
  }
  return SQLITE_OK;
}

// Runs sql with the integers bound from ?1 and steps once.
int Run(const SqliteFile &file, const char *sql, std::initializer_list<int64_t> values) {
  int result = SQLITE_OK;
  Statement statement = Prepare(file.db, sql, &result);
  if (result == SQLITE_OK) {
    result = BindAll(statement.get(), values);
  }
  // SQLITE_ROW, SQLITE_DONE or an error. The statement is finalized on return, so a caller learns
  // that a row exists but cannot read it.
  return result == SQLITE_OK ? sqlite3_step(statement.get()) : result;
}

// Ends the transaction SetSupplies began. Success must arrive as SQLITE_DONE: an SQLITE_OK passed
// in would skip the COMMIT and still return DB_OK.
int Finish(const SqliteFile &file, int result, const char *what) {
  if (result == SQLITE_DONE) {
    result = Execute(file.db, "COMMIT");
  }
  if (result != SQLITE_OK) {
    // Recorded before the ROLLBACK, which replaces the connection's error state. The ROLLBACK also
    // serves a COMMIT that failed as busy, since that leaves the transaction open.
    const int code = FailSqlite(result, file.db, what, file.path);
    (void)Execute(file.db, "ROLLBACK");
    return code;
  }
  return DB_OK;
}

// first is the column where the five supply columns begin: 0 in kRead, 2 in ListSupplies, whose
// rows start with the peripheral and the time.
SupplyLevel SupplyOfRow(sqlite3_stmt *s, int first) {
  return SupplyFromColumns(sqlite3_column_int64(s, first), sqlite3_column_int64(s, first + 1),
                           sqlite3_column_int64(s, first + 2), sqlite3_column_int64(s, first + 3),
                           ColumnText(s, first + 4));
}

}  // namespace

int SetSupplies(const SqliteFile &file, PeripheralId id, std::span<const SupplyLevel> levels,
                int64_t at) {
  constexpr const char *kWhat = "cannot record supplies in";
  // Takes the write lock before the existence check, so no other connection can remove the
  // peripheral between the check and the inserts.
  int result = Execute(file.db, "BEGIN IMMEDIATE");
  if (result != SQLITE_OK) {
    return FailSqlite(result, file.db, kWhat, file.path);
  }
  result = Run(file, "SELECT 1 FROM peripherals WHERE id = ?1", {id});
  if (result == SQLITE_DONE) {
    (void)Execute(file.db, "ROLLBACK");
    return Fail(DB_ERROR_NOT_FOUND, "no peripheral %u in %s", id, file.path);
  }
  if (result == SQLITE_ROW) {
    // Written even when levels is empty: GetSupplies then returns DB_OK with a count of 0, and not
    // DB_ERROR_NOT_FOUND as for a peripheral never read.
    result = Run(file, kMarkRead, {id, at});
  }
  if (result == SQLITE_DONE) {
    result = Run(file, "DELETE FROM supplies WHERE peripheral = ?1", {id});
  }
  if (result == SQLITE_DONE) {
    Statement insert = Prepare(file.db, kInsert, &result);
    for (size_t i = 0; result == SQLITE_OK && i < levels.size(); ++i) {
      const SupplyLevel &level = levels[i];
      sqlite3_stmt *s = insert.get();
      // One statement serves all rows. It must be reset before each bind, because SQLite refuses
      // to bind to a statement that has been stepped and not reset.
      if ((result = sqlite3_reset(s)) == SQLITE_OK &&
          (result = BindAll(s, {id, static_cast<int64_t>(i), level.index, level.level,
                                level.maxCapacity, level.kind})) == SQLITE_OK &&
          (result = BindText(s, 7, FieldText(level.description))) == SQLITE_OK) {
        result = sqlite3_step(s);
        result = result == SQLITE_DONE ? SQLITE_OK : result;
      }
    }
    // The loop leaves SQLITE_OK when every row went in, or when there were none; Finish commits
    // only on SQLITE_DONE.
    result = result == SQLITE_OK ? SQLITE_DONE : result;
  }
  return Finish(file, result, kWhat);
}

int GetSupplies(const SqliteFile &file, PeripheralId id, SupplyLevel *levels, uint32_t capacity,
                uint32_t *count, int64_t *at) {
  // One read transaction: the time and the levels come from the same write.
  int result = Execute(file.db, "BEGIN");
  if (result != SQLITE_OK) {
    return FailSqlite(result, file.db, "cannot read", file.path);
  }
  int64_t readAt = 0;
  {
    Statement statement =
        Prepare(file.db, "SELECT read_at FROM supply_reads WHERE peripheral = ?1", &result);
    if (result == SQLITE_OK && (result = BindAll(statement.get(), {id})) == SQLITE_OK) {
      result = sqlite3_step(statement.get());
    }
    if (result == SQLITE_ROW) {
      readAt = sqlite3_column_int64(statement.get(), 0);
    }
  }
  // No read time means no report was recorded; an unknown id ends here too.
  if (result == SQLITE_DONE) {
    (void)Execute(file.db, "COMMIT");
    return Fail(DB_ERROR_NOT_FOUND, "no supplies of peripheral %u in %s", id, file.path);
  }
  uint32_t found = 0;
  if (result == SQLITE_ROW) {
    Statement statement = Prepare(file.db, kRead, &result);
    if (result == SQLITE_OK) {
      result = BindAll(statement.get(), {id});
    }
    while (result == SQLITE_OK && (result = sqlite3_step(statement.get())) == SQLITE_ROW) {
      // Rows past capacity are counted but not copied: with 3 rows and a capacity of 2, levels
      // gets 2 and *count becomes 3.
      if (found < capacity) {
        levels[found] = SupplyOfRow(statement.get(), 0);
      }
      ++found;
      result = SQLITE_OK;
    }
  }
  if (result != SQLITE_DONE) {
    const int code = FailSqlite(result, file.db, "cannot read", file.path);
    (void)Execute(file.db, "ROLLBACK");
    return code;
  }
  (void)Execute(file.db, "COMMIT");
  *count = found;
  if (at != nullptr) {
    *at = readAt;
  }
  return DB_OK;
}

// One SELECT sees one state of the file, so no explicit transaction is needed. The inner join
// leaves out a peripheral whose last read had no supplies.
int ListSupplies(const SqliteFile &file, FleetSupply *records, uint32_t capacity, uint32_t *total) {
  int result = SQLITE_OK;
  Statement statement = Prepare(file.db,
                                "SELECT s.peripheral, r.read_at, s.supply, s.level,"
                                " s.max_capacity, s.kind, s.description FROM supplies s"
                                " JOIN supply_reads r ON r.peripheral = s.peripheral"
                                " ORDER BY s.peripheral, s.position",
                                &result);
  return ReadRows(file, statement.get(), result, records, capacity, total,
                  [](sqlite3_stmt *s, FleetSupply &row) {
                    row.id = static_cast<PeripheralId>(sqlite3_column_int64(s, 0));
                    row.at = sqlite3_column_int64(s, 1);
                    row.supply = SupplyOfRow(s, 2);
                  });
}

// An unchanged name leaves the row alone, so recorded_at tells when the present name was first
// recorded: the same name at 100 and 200 keeps 100, a different one at 300 sets 300. Each case
// steps to SQLITE_DONE.
int RecordHostName(const SqliteFile &file, std::string_view host, std::string_view name,
                   int64_t at) {
  int result = SQLITE_OK;
  Statement statement = Prepare(file.db,
                                "INSERT INTO host_names (host, name, recorded_at)"
                                " VALUES (?1, ?2, ?3) ON CONFLICT (host) DO UPDATE SET"
                                " name = excluded.name, recorded_at = excluded.recorded_at"
                                " WHERE host_names.name IS NOT excluded.name",
                                &result);
  sqlite3_stmt *s = statement.get();
  if (result == SQLITE_OK && (result = BindText(s, 1, host)) == SQLITE_OK &&
      (result = BindText(s, 2, name)) == SQLITE_OK &&
      (result = sqlite3_bind_int64(s, 3, at)) == SQLITE_OK) {
    result = sqlite3_step(s);
  }
  if (result != SQLITE_DONE) {
    return FailSqlite(result, file.db, "cannot record this host's name in", file.path);
  }
  return DB_OK;
}

int ListHostNames(const SqliteFile &file, HostName *records, uint32_t capacity, uint32_t *total) {
  int result = SQLITE_OK;
  Statement statement =
      Prepare(file.db, "SELECT host, name, recorded_at FROM host_names ORDER BY host", &result);
  uint32_t count = 0;
  while (result == SQLITE_OK && (result = sqlite3_step(statement.get())) == SQLITE_ROW) {
    sqlite3_stmt *s = statement.get();
    HostName row;
    // A row that FillHostName turns down is skipped and not counted, so *total may be lower than
    // the number of rows in the table.
    if (FillHostName(ColumnText(s, 0), ColumnText(s, 1), sqlite3_column_int64(s, 2), &row)) {
      if (count < capacity) {
        records[count] = row;
      }
      ++count;
    }
    result = SQLITE_OK;
  }
  if (result != SQLITE_DONE) {
    return FailSqlite(result, file.db, "cannot read", file.path);
  }
  *total = count;
  return DB_OK;
}

}  // namespace tandril::peridb
