/*
 * Keeps page counts as spans of time in counter_readings, and the latest inventory of each
 * peripheral, in one SQLite file. A writer opens a write transaction, looks the peripheral up with
 * Known, does its work and leaves through Finish, or through NotFound when there is no such
 * peripheral. Between the steps one result code carries the state: SQLITE_DONE means go on, and a
 * failure skips the remaining steps until Finish rolls back. Row ids, not times, decide which
 * reading is newest, so rows must be inserted in the order they were read. The read functions each
 * run a single SELECT and open no transaction.
 */
#include "sqlite_counters.h"

#include <cstring>

#include "db_error.h"
#include "sqlite_error.h"

namespace tandril::peridb {
namespace {

constexpr const char *kNewest =
    "SELECT id, pages FROM counter_readings WHERE peripheral = ?1"
    " ORDER BY id DESC LIMIT 1";
// max() keeps the end from moving back when the clock did: a reading that ends at 1000 and is seen
// again at 900 still ends at 1000.
constexpr const char *kExtend =
    "UPDATE counter_readings SET last_at = max(last_at, ?2) WHERE id = ?1";
// ?2 fills both first_at and last_at, so a new reading starts as a span of no length that kExtend
// can stretch later.
constexpr const char *kInsert =
    "INSERT INTO counter_readings (peripheral, first_at, last_at, flags, pages, added)"
    " VALUES (?1, ?2, ?2, ?3, ?4, ?5)";
// Both bounds, counted from the peripheral's newest reading. Past the count, what goes is
// every reading older than the ?3-th newest (NULL, so none, while there are fewer): a walk
// down the index, where a list of the ?3 newest was built and searched at every reading.
constexpr const char *kTrim =
    "DELETE FROM counter_readings WHERE peripheral = ?1 AND (last_at < (SELECT last_at"
    " FROM counter_readings WHERE peripheral = ?1 ORDER BY id DESC LIMIT 1) - ?2 OR id < (SELECT id"
    " FROM counter_readings WHERE peripheral = ?1 ORDER BY id DESC LIMIT 1 OFFSET ?3 - 1))";

// Binds the integers in order from ?1 and steps once; SQLITE_ROW, SQLITE_DONE or a failure.
int Step(Statement &statement, int result, std::initializer_list<int64_t> values) {
  // The result handed in is the one from Prepare. If that or a bind failed, the binds left and the
  // step are skipped and the first failure comes back unchanged.
  int index = 1;
  for (const int64_t value : values) {
    if (result == SQLITE_OK) {
      result = sqlite3_bind_int64(statement.get(), index++, value);
    }
  }
  return result == SQLITE_OK ? sqlite3_step(statement.get()) : result;
}

// The statement ends with this call, so a caller learns whether there was a row but cannot read
// its columns. RecordCounter and GetInventory need the columns and keep a statement of their own.
int Run(const SqliteFile &file, const char *sql, std::initializer_list<int64_t> values) {
  int result = SQLITE_OK;
  Statement statement = Prepare(file.db, sql, &result);
  return Step(statement, result, values);
}

// Inside a write transaction: SQLITE_ROW when this file has peripheral id.
int Known(const SqliteFile &file, PeripheralId id) {
  return Run(file, "SELECT 1 FROM peripherals WHERE id = ?1", {id});
}

// Ends the transaction of a writer. Success must arrive as SQLITE_DONE, the only value that leads
// to COMMIT; a failed COMMIT then takes the same way out as a failed step.
int Finish(const SqliteFile &file, int result, const char *what) {
  if (result == SQLITE_DONE) {
    result = Execute(file.db, "COMMIT");
  }
  if (result != SQLITE_OK) {
    // The reason is taken before the ROLLBACK, because the connection's error text describes its
    // latest call and the rollback would replace it.
    const int code = FailSqlite(result, file.db, what, file.path);
    (void)Execute(file.db, "ROLLBACK");
    return code;
  }
  return DB_OK;
}

// Call it only inside the transaction: it rolls back, so the caller returns at once and must not
// go on to Finish.
int NotFound(const SqliteFile &file, PeripheralId id) {
  (void)Execute(file.db, "ROLLBACK");
  return Fail(DB_ERROR_NOT_FOUND, "no peripheral %u in %s", id, file.path);
}

}  // namespace

// Adds one count read at the given time. Follow compares it with the newest reading and says
// whether that one is extended or a new one begins, then the old readings are trimmed, all in one
// transaction.
int RecordCounter(const SqliteFile &file, PeripheralId id, uint64_t pages, int64_t at) {
  constexpr const char *kWhat = "cannot record a page count in";
  // One write transaction: the newest reading cannot change between looking and writing.
  int result = Execute(file.db, "BEGIN IMMEDIATE");
  // No transaction began here, so there is nothing for Finish to roll back.
  if (result != SQLITE_OK) {
    return FailSqlite(result, file.db, kWhat, file.path);
  }
  result = Known(file, id);
  if (result == SQLITE_DONE) {
    return NotFound(file, id);
  }
  NewestCount newest;
  int64_t newestRow = 0;
  if (result == SQLITE_ROW) {
    // Step binds only from SQLITE_OK, so the SQLITE_ROW that Known returned must not be carried
    // into it.
    result = SQLITE_OK;
    Statement statement = Prepare(file.db, kNewest, &result);
    result = Step(statement, result, {id});
    if (result == SQLITE_ROW) {
      newest.known = true;
      newestRow = sqlite3_column_int64(statement.get(), 0);
      newest.pages = static_cast<uint64_t>(sqlite3_column_int64(statement.get(), 1));
      // A reading found and no reading yet both continue as SQLITE_DONE; newest.known tells Follow
      // which it was. A real failure keeps its code and skips the writes.
      result = SQLITE_DONE;
    }
  }
  if (result == SQLITE_DONE) {
    const NextReading next = Follow(newest, pages);
    // The two statements take different ids as ?1: kExtend the row of the reading, kInsert the
    // peripheral. SQLite integers are signed, so counts are cast on the way in and cast back when
    // read.
    result = next.extends ? Run(file, kExtend, {newestRow, at})
                          : Run(file, kInsert,
                                {id, at, next.flags, static_cast<int64_t>(pages),
                                 static_cast<int64_t>(next.added)});
  }
  if (result == SQLITE_DONE) {
    // Needed after an extension too, since the age bound moves with the newest last_at. For the
    // count, with a limit of 3 and ids 1 to 4, OFFSET 2 finds id 2, and only id 1 goes.
    result = Run(file, kTrim, {id, DB_COUNTERS_MAX_AGE_SECONDS, DB_COUNTERS_MAX_READINGS});
  }
  return Finish(file, result, kWhat);
}

// The import is all or nothing: one failed insert rolls back the earlier ones. *stored is set
// before the rows are written, so it counts only together with DB_OK.
int ImportCounters(const SqliteFile &file, PeripheralId id,
                   std::span<const CounterReading> readings, bool *stored) {
  constexpr const char *kWhat = "cannot copy page counts into";
  *stored = false;
  int result = Execute(file.db, "BEGIN IMMEDIATE");
  if (result != SQLITE_OK) {
    return FailSqlite(result, file.db, kWhat, file.path);
  }
  result = Known(file, id);
  if (result == SQLITE_DONE) {
    return NotFound(file, id);
  }
  if (result == SQLITE_ROW) {
    // Readings the peripheral has here already are its own account: a second copy would
    // interleave two of them (and a rerun would add each again).
    result = Run(file, "SELECT 1 FROM counter_readings WHERE peripheral = ?1 LIMIT 1", {id});
  }
  // SQLITE_DONE here means the peripheral exists and has no readings yet.
  if (result == SQLITE_DONE) {
    *stored = !readings.empty();
    // Oldest first, so the ids order them as they were read.
    for (auto reading = readings.rbegin(); reading != readings.rend() && result == SQLITE_DONE;
         ++reading) {
      // kInsert will not do, as it gives both ends the same time. Flags and added pages are copied
      // rather than worked out by Follow, so ListCounters sums them as the source had them.
      result =
          Run(file,
              "INSERT INTO counter_readings (peripheral, first_at, last_at, flags, pages, added)"
              " VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
              {id, reading->since, reading->until, reading->flags,
               static_cast<int64_t>(reading->pages), static_cast<int64_t>(reading->added)});
    }
    // Once, after the last row: the bounds count from the newest reading, which is inserted last.
    if (result == SQLITE_DONE) {
      result = Run(file, kTrim, {id, DB_COUNTERS_MAX_AGE_SECONDS, DB_COUNTERS_MAX_READINGS});
    }
  } else if (result == SQLITE_ROW) {
    // Readings were there already. That is no failure: the transaction commits without a change
    // and *stored stays false.
    result = SQLITE_DONE;
  }
  return Finish(file, result, kWhat);
}

// Gives the readings newest first. The peripheral itself is not looked up, so an unknown id reads
// the same as one without readings.
int ReadCounters(const SqliteFile &file, PeripheralId id, CounterReading *records,
                 uint32_t capacity, uint32_t *total) {
  int result = SQLITE_OK;
  Statement statement = Prepare(file.db,
                                "SELECT first_at, last_at, pages, added, flags FROM"
                                " counter_readings WHERE peripheral = ?1"
                                " ORDER BY id DESC LIMIT ?2",
                                &result);
  if (result == SQLITE_OK) {
    result = sqlite3_bind_int64(statement.get(), 1, id);
  }
  if (result == SQLITE_OK) {
    // The bound the library keeps, however many rows were written behind its back.
    result = sqlite3_bind_int64(statement.get(), 2, DB_COUNTERS_MAX_READINGS);
  }
  return ReadRows(file, statement.get(), result, records, capacity, total,
                  [](sqlite3_stmt *s, CounterReading &r) {
                    // The numbers follow the SELECT's column order, not the order of the struct;
                    // change both together.
                    r.since = sqlite3_column_int64(s, 0);
                    r.until = sqlite3_column_int64(s, 1);
                    r.pages = static_cast<uint64_t>(sqlite3_column_int64(s, 2));
                    r.added = static_cast<uint64_t>(sqlite3_column_int64(s, 3));
                    r.flags = static_cast<uint32_t>(sqlite3_column_int64(s, 4));
                  });
}

// Gives one row per peripheral that has readings. A reading counts towards the sums only if it
// began at or after since: with since 100, one begun at 50 with 5 added pages and one begun at 120
// with 7 give pagesSince 7, even if the first was extended past 100. A peripheral with only older
// readings is still listed, with sums of 0.
int ListCounters(const SqliteFile &file, int64_t since, FleetCounter *records, uint32_t capacity,
                 uint32_t *total) {
  // One statement, one snapshot: the newest reading of each and the sums agree.
  constexpr const char *kSql =
      "SELECT c.peripheral, n.pages, n.last_at, sum(CASE WHEN c.first_at >= ?1 THEN c.added"
      " ELSE 0 END), sum(CASE WHEN c.first_at >= ?1 AND (c.flags & 1) != 0 THEN 1 ELSE 0 END)"
      " FROM counter_readings c JOIN counter_readings n ON n.id = (SELECT id FROM"
      " counter_readings WHERE peripheral = c.peripheral ORDER BY id DESC LIMIT 1)"
      " GROUP BY c.peripheral ORDER BY c.peripheral";
  int result = SQLITE_OK;
  Statement statement = Prepare(file.db, kSql, &result);
  if (result == SQLITE_OK) {
    result = sqlite3_bind_int64(statement.get(), 1, since);
  }
  return ReadRows(file, statement.get(), result, records, capacity, total,
                  [](sqlite3_stmt *s, FleetCounter &row) {
                    row.id = static_cast<PeripheralId>(sqlite3_column_int64(s, 0));
                    row.pages = static_cast<uint64_t>(sqlite3_column_int64(s, 1));
                    row.at = sqlite3_column_int64(s, 2);
                    row.pagesSince = static_cast<uint64_t>(sqlite3_column_int64(s, 3));
                    row.resets = static_cast<uint32_t>(sqlite3_column_int64(s, 4));
                  });
}

// Keeps one row per peripheral. A later inventory replaces every column, so a text that is empty
// this time does not keep its former value. The upsert relies on peripheral being unique in the
// table.
int SetInventory(const SqliteFile &file, PeripheralId id, const StoredInventory &inventory) {
  constexpr const char *kWhat = "cannot record an inventory in";
  int result = Execute(file.db, "BEGIN IMMEDIATE");
  if (result != SQLITE_OK) {
    return FailSqlite(result, file.db, kWhat, file.path);
  }
  result = Known(file, id);
  if (result == SQLITE_DONE) {
    return NotFound(file, id);
  }
  if (result == SQLITE_ROW) {
    result = SQLITE_OK;
    Statement statement = Prepare(
        file.db,
        "INSERT INTO inventory (peripheral, read_at, ignored, model, device_id, serial, config)"
        " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7) ON CONFLICT (peripheral) DO UPDATE SET"
        " read_at = excluded.read_at, ignored = excluded.ignored, model = excluded.model,"
        " device_id = excluded.device_id, serial = excluded.serial, config = excluded.config",
        &result);
    // Step binds integers only, so the texts need this chain. It stops at the first failure and
    // leaves that code in result.
    sqlite3_stmt *s = statement.get();
    (void)(result == SQLITE_OK && (result = sqlite3_bind_int64(s, 1, id)) == SQLITE_OK &&
           (result = sqlite3_bind_int64(s, 2, inventory.at)) == SQLITE_OK &&
           (result = sqlite3_bind_int64(s, 3, inventory.ignored)) == SQLITE_OK &&
           (result = BindText(s, 4, inventory.model)) == SQLITE_OK &&
           (result = BindText(s, 5, inventory.deviceId)) == SQLITE_OK &&
           (result = BindText(s, 6, inventory.serial)) == SQLITE_OK &&
           (result = BindText(s, 7, inventory.config)) == SQLITE_OK);
    if (result == SQLITE_OK) {
      result = sqlite3_step(s);
    }
  }
  return Finish(file, result, kWhat);
}

// The caller's struct is written only once a row was found; on a failure it is left as it was.
int GetInventory(const SqliteFile &file, PeripheralId id, Inventory *inventory) {
  int result = SQLITE_OK;
  Statement statement = Prepare(file.db,
                                "SELECT read_at, ignored, model, serial, device_id, config"
                                " FROM inventory WHERE peripheral = ?1",
                                &result);
  result = Step(statement, result, {id});
  // An unknown peripheral ends here too, as only the inventory table is asked.
  if (result == SQLITE_DONE) {
    return Fail(DB_ERROR_NOT_FOUND, "no inventory of peripheral %u in %s", id, file.path);
  }
  if (result != SQLITE_ROW) {
    return FailSqlite(result, file.db, "cannot read", file.path);
  }
  sqlite3_stmt *s = statement.get();
  // Clears what the caller had there, so nothing old remains behind a shorter text.
  std::memset(inventory, 0, sizeof *inventory);
  inventory->at = sqlite3_column_int64(s, 0);
  inventory->ignored = static_cast<uint32_t>(sqlite3_column_int64(s, 1));
  // Here serial comes before device_id, the reverse of the order in SetInventory.
  CopyText(ColumnText(s, 2), inventory->model, sizeof inventory->model);
  CopyText(ColumnText(s, 3), inventory->serial, sizeof inventory->serial);
  CopyText(ColumnText(s, 4), inventory->deviceId, sizeof inventory->deviceId);
  CopyText(ColumnText(s, 5), inventory->config, sizeof inventory->config);
  return DB_OK;
}

}  // namespace tandril::peridb
