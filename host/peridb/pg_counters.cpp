/*
 * Stores page count readings and inventories of peripherals in PostgreSQL and reads them back. A
 * write is one transaction: Begin opens it and locks the peripheral's row for the calling host,
 * the steps after it run only while `failure` is still DB_OK, and Commit ends it or rolls it back.
 * A recorded count stretches the newest reading or adds a row, as Follow decides, and old rows are
 * then trimmed. Reads are single statements outside such a transaction and take no host, so an id
 * is looked up whichever host it belongs to.
 */
#include "pg_counters.h"

#include <cstring>
#include <string>

#include "db_error.h"
#include "db_text.h"

namespace tandril::peridb {
namespace {

// Taken first, so two processes recording for one peripheral go one after the other and
// each sees the reading the other wrote.
constexpr const char *kLockPeripheral =
    "SELECT 1 FROM peripherals WHERE id = $1 AND host = $2 FOR UPDATE";
// Newest means the highest id, the row added last, so a clock that ran back does not change which
// row it is.
constexpr const char *kNewest =
    "SELECT id, pages FROM counter_readings WHERE peripheral = $1"
    " ORDER BY id DESC LIMIT 1";
// GREATEST keeps last_at from going back: with last_at at 500, a count taken at 480 leaves 500 and
// one at 520 moves it to 520.
constexpr const char *kExtend =
    "UPDATE counter_readings SET last_at = GREATEST(last_at, $2) WHERE id = $1";
// $2 fills both first_at and last_at: a new reading starts as a single moment, and kExtend
// stretches it later.
constexpr const char *kInsert =
    "INSERT INTO counter_readings (peripheral, first_at, last_at, flags, pages, added)"
    " VALUES ($1, $2, $2, $3, $4, $5)";
// Age is counted back from the newest row's last_at, not from the present time, so a peripheral
// that has been silent for long keeps its readings. With a newest last_at of 1000 and $2 of 300, a
// row at 699 goes and one at 700 passes the age test. Rows below the $3 highest ids go as well,
// whatever their age.
constexpr const char *kTrim =
    "DELETE FROM counter_readings WHERE peripheral = $1 AND (last_at < (SELECT last_at"
    " FROM counter_readings WHERE peripheral = $1 ORDER BY id DESC LIMIT 1) - $2 OR id NOT IN "
    "(SELECT id FROM"
    " counter_readings WHERE peripheral = $1 ORDER BY id DESC LIMIT $3))";

// Ends the transaction and returns code with the message that was recorded before. The text is
// copied first because a failing ROLLBACK would record its own reason over it, and it goes through
// "%s" so that a percent sign in it is not read as a format. There is no retry: a fresh connection
// has no transaction to roll back.
int Rollback(PgConnection &connection, int code) {
  PgResult ignored;
  const std::string kept = LastError();
  (void)connection.Run("roll back on", "ROLLBACK", {}, &ignored, false);
  return Fail(code, "%s", kept.c_str());
}

// BEGIN, then the lock on this host's peripheral id.
int Begin(PgConnection &connection, const char *what, std::string_view host, PeripheralId id,
          PgResult *result) {
  // Only BEGIN may run again on a fresh connection: a transaction cut off part way is gone.
  int failure = connection.Run(what, "BEGIN", {}, result);
  if (failure != DB_OK) {
    return failure;
  }
  // The temporary strings live until the end of this full expression, so the views of them in the
  // parameter list stay valid for the whole of Run.
  failure =
      connection.Run(what, kLockPeripheral, {std::to_string(id), std::string(host)}, result, false);
  // The lock doubles as the ownership check: an id that belongs to another host gives no row, just
  // like one that does not exist. Fail runs first, as the argument, so its message is the one
  // Rollback keeps.
  if (failure == DB_OK && PQntuples(result->get()) == 0) {
    return Rollback(connection, Fail(DB_ERROR_NOT_FOUND, "no peripheral %u of this host in %s", id,
                                     connection.Shown()));
  }
  // DB_OK leaves the transaction open with the row locked. After any other code it is already
  // over, so callers return at once and do not go on to Commit.
  return failure == DB_OK ? DB_OK : Rollback(connection, failure);
}

// Takes the outcome of the steps so far and sends COMMIT only when it is DB_OK; an earlier
// failure, or that of COMMIT itself, ends in Rollback. COMMIT is not retried: on a fresh
// connection PostgreSQL would accept it with a mere warning, and lost work would pass for stored.
int Commit(PgConnection &connection, const char *what, int failure, PgResult *result) {
  if (failure == DB_OK) {
    failure = connection.Run(what, "COMMIT", {}, result, false);
  }
  return failure == DB_OK ? DB_OK : Rollback(connection, failure);
}

}  // namespace

int RecordServerCounter(PgConnection &connection, std::string_view host, PeripheralId id,
                        uint64_t pages, int64_t at) {
  const char *what = "record a page count in";
  const std::string peripheral = std::to_string(id);
  PgResult result;
  int failure = Begin(connection, what, host, id, &result);
  if (failure != DB_OK) {
    return failure;
  }
  failure = connection.Run(what, kNewest, {peripheral}, &result, false);
  NewestCount newest;
  std::string newestRow;
  // LIMIT 1 gives one row or none. Without a reading, newest keeps its defaults and Follow judges
  // the count as the first.
  if (failure == DB_OK && PQntuples(result.get()) == 1) {
    newest.known = true;
    // Copied into a string of its own because the statement that binds it also gets `result` to
    // overwrite.
    newestRow = std::string(PgText(result.get(), 0, 0));
    newest.pages = static_cast<uint64_t>(PgNumber(result.get(), 0, 1));
  }
  if (failure == DB_OK) {
    // When the reading is extended only its last_at changes, so pages, flags and added are bound
    // for the insert alone. newestRow is empty when there was no reading, so the extending branch
    // relies on Follow choosing it only for a known one.
    const NextReading next = Follow(newest, pages);
    failure = next.extends
                  ? connection.Run(what, kExtend, {newestRow, std::to_string(at)}, &result, false)
                  : connection.Run(what, kInsert,
                                   {peripheral, std::to_string(at), std::to_string(next.flags),
                                    std::to_string(pages), std::to_string(next.added)},
                                   &result, false);
  }
  // Trimming belongs to the same transaction: if it fails, the reading just written is undone too.
  if (failure == DB_OK) {
    failure = connection.Run(what, kTrim,
                             {peripheral, std::to_string(DB_COUNTERS_MAX_AGE_SECONDS),
                              std::to_string(DB_COUNTERS_MAX_READINGS)},
                             &result, false);
  }
  return Commit(connection, what, failure, &result);
}

int ImportServerCounters(PgConnection &connection, std::string_view host, PeripheralId id,
                         std::span<const CounterReading> readings, bool *stored) {
  const char *what = "copy page counts into";
  const std::string peripheral = std::to_string(id);
  *stored = false;
  PgResult result;
  int failure = Begin(connection, what, host, id, &result);
  if (failure != DB_OK) {
    return failure;
  }
  // Readings the peripheral has here already are its own account: a second copy would
  // interleave two of them (and a rerun would add each again).
  failure = connection.Run(what, "SELECT 1 FROM counter_readings WHERE peripheral = $1 LIMIT 1",
                           {peripheral}, &result, false);
  // When rows exist already nothing is written, and the call still succeeds, with *stored false.
  if (failure == DB_OK && PQntuples(result.get()) == 0) {
    *stored = !readings.empty();
    // Oldest first, so the ids order them as they were read.
    for (auto reading = readings.rbegin(); reading != readings.rend() && failure == DB_OK;
         ++reading) {
      // Flags and added are stored as given, not worked out again by Follow. The loop stops at the
      // first failure, and the rollback then takes back the rows inserted before it.
      failure = connection.Run(
          what,
          "INSERT INTO counter_readings (peripheral, first_at, last_at, flags, pages, added)"
          " VALUES ($1, $2, $3, $4, $5, $6)",
          {peripheral, std::to_string(reading->since), std::to_string(reading->until),
           std::to_string(reading->flags), std::to_string(reading->pages),
           std::to_string(reading->added)},
          &result, false);
    }
    if (failure == DB_OK) {
      failure = connection.Run(what, kTrim,
                               {peripheral, std::to_string(DB_COUNTERS_MAX_AGE_SECONDS),
                                std::to_string(DB_COUNTERS_MAX_READINGS)},
                               &result, false);
    }
  }
  if (failure != DB_OK) {
    *stored = false;
  }
  return Commit(connection, what, failure, &result);
}

// At most the bound the library keeps, however many rows a host's role wrote behind its back.
int ReadServerCounters(PgConnection &connection, PeripheralId id, CounterReading *records,
                       uint32_t capacity, uint32_t *total) {
  PgResult result;
  // Running it again on a fresh connection is harmless, so the default retry stays. An id without
  // readings is no failure: it gives DB_OK and a total of 0.
  const int code =
      connection.Run("read",
                     "SELECT first_at, last_at, pages, added, flags FROM"
                     " counter_readings WHERE peripheral = $1"
                     " ORDER BY id DESC LIMIT $2",
                     {std::to_string(id), std::to_string(DB_COUNTERS_MAX_READINGS)}, &result);
  if (code != DB_OK) {
    return code;
  }
  // The indexes follow the SELECT above, where added comes before flags, the other way round from
  // kInsert.
  CopyRows(result.get(), records, capacity, total,
           [](const PGresult *r, int row, CounterReading &out) {
             out.since = PgNumber(r, row, 0);
             out.until = PgNumber(r, row, 1);
             out.pages = static_cast<uint64_t>(PgNumber(r, row, 2));
             out.added = static_cast<uint64_t>(PgNumber(r, row, 3));
             out.flags = static_cast<uint32_t>(PgNumber(r, row, 4));
           });
  return DB_OK;
}

int ListServerCounters(PgConnection &connection, int64_t since, FleetCounter *records,
                       uint32_t capacity, uint32_t *total) {
  // One statement, one snapshot; the newest reading of each through its index. Only
  // peripherals whose identifier a call hands out, as in every list.
  PgResult result;
  // A reading counts towards since_pages by its first_at alone. With $1 of 100, readings starting
  // at 90, 100 and 150 that added 7, 5 and 3 pages give 8: the first is left out even if it lasted
  // beyond 100. A peripheral with no reading in that time is still listed, with 0, since the
  // condition sits inside the sum and not in WHERE.
  const int code = connection.Run(
      "read",
      "SELECT c.peripheral, n.pages, n.last_at, c.since_pages, c.resets FROM (SELECT peripheral,"
      " sum(CASE WHEN first_at >= $1 THEN added ELSE 0 END) AS since_pages,"
      " count(*) FILTER (WHERE first_at >= $1 AND (flags & 1) != 0) AS resets"
      " FROM counter_readings WHERE peripheral BETWEEN 1 AND 4294967295 GROUP BY peripheral) c"
      " CROSS JOIN LATERAL (SELECT pages, last_at"
      " FROM counter_readings s WHERE s.peripheral = c.peripheral"
      " ORDER BY s.id DESC LIMIT 1) n ORDER BY c.peripheral",
      {std::to_string(since)}, &result);
  if (code != DB_OK) {
    return code;
  }
  CopyRows(result.get(), records, capacity, total,
           [](const PGresult *r, int row, FleetCounter &out) {
             out.id = static_cast<PeripheralId>(PgNumber(r, row, 0));
             out.pages = static_cast<uint64_t>(PgNumber(r, row, 1));
             out.at = PgNumber(r, row, 2);
             out.pagesSince = static_cast<uint64_t>(PgNumber(r, row, 3));
             out.resets = static_cast<uint32_t>(PgNumber(r, row, 4));
           });
  return DB_OK;
}

int SetServerInventory(PgConnection &connection, std::string_view host, PeripheralId id,
                       const StoredInventory &inventory) {
  const char *what = "record an inventory in";
  PgResult result;
  int failure = Begin(connection, what, host, id, &result);
  if (failure != DB_OK) {
    return failure;
  }
  // One row per peripheral: a second inventory replaces every column of the first, so an empty
  // text overwrites an earlier one and nothing is merged.
  failure = connection.Run(
      what,
      "INSERT INTO inventory (peripheral, read_at, ignored, model, device_id, serial, config)"
      " VALUES ($1, $2, $3, $4, $5, $6, $7) ON CONFLICT (peripheral) DO UPDATE SET"
      " read_at = excluded.read_at, ignored = excluded.ignored, model = excluded.model,"
      " device_id = excluded.device_id, serial = excluded.serial, config = excluded.config",
      {std::to_string(id), std::to_string(inventory.at), std::to_string(inventory.ignored),
       PgBytes(inventory.model), PgBytes(inventory.deviceId), PgBytes(inventory.serial),
       PgBytes(inventory.config)},
      &result, false);
  return Commit(connection, what, failure, &result);
}

// Each text no longer than its field: a row written behind the library's back may hold far
// more.
static_assert(sizeof(Inventory{}.model) == 128 && sizeof(Inventory{}.serial) == 64 &&
                  sizeof(Inventory{}.deviceId) == 1024 && sizeof(Inventory{}.config) == 1024,
              "the inventory's bounds in the read");

int GetServerInventory(PgConnection &connection, PeripheralId id, Inventory *inventory) {
  PgResult result;
  const int code = connection.Run("read",
                                  "SELECT read_at, ignored, substring(model FOR 128),"
                                  " substring(serial FOR 64), substring(device_id FOR 1024),"
                                  " substring(config FOR 1024)"
                                  " FROM inventory WHERE peripheral = $1",
                                  {std::to_string(id)}, &result);
  if (code != DB_OK) {
    return code;
  }
  const PGresult *r = result.get();
  // Checked before the memset, so the caller's record is left untouched when there is no
  // inventory.
  if (PQntuples(r) != 1) {
    return Fail(DB_ERROR_NOT_FOUND, "no inventory of peripheral %u in %s", id, connection.Shown());
  }
  std::memset(inventory, 0, sizeof *inventory);
  inventory->at = PgNumber(r, 0, 0);
  inventory->ignored = static_cast<uint32_t>(PgNumber(r, 0, 1));
  // Columns follow the SELECT, with serial before device_id, unlike the order in the INSERT.
  CopyText(PgBytesColumn(r, 0, 2), inventory->model, sizeof inventory->model);
  CopyText(PgBytesColumn(r, 0, 3), inventory->serial, sizeof inventory->serial);
  CopyText(PgBytesColumn(r, 0, 4), inventory->deviceId, sizeof inventory->deviceId);
  CopyText(PgBytesColumn(r, 0, 5), inventory->config, sizeof inventory->config);
  return DB_OK;
}

}  // namespace tandril::peridb
