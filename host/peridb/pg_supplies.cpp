/*
 * Writes and reads supply levels and host names through a PgConnection. SetServerSupplies replaces
 * a peripheral's whole set in one transaction, and once that is open a failure leaves through
 * Rollback. The row in supply_reads carries the read time and exists even when the set is empty,
 * so GetServerSupplies can tell a peripheral read without supplies from one with no recorded read.
 * The two readers that fill arrays here go on counting past capacity, so a count above capacity
 * tells the caller that rows were left out.
 */
#include "pg_supplies.h"

#include <cstring>
#include <string>

#include "db_error.h"
#include "db_text.h"
#include "supply_rows.h"

namespace tandril::peridb {
namespace {

// The reason is copied before ROLLBACK runs, because a failing ROLLBACK could replace it, and is
// recorded again afterwards. The outcome of ROLLBACK itself is dropped: the caller needs the first
// failure.
int Rollback(PgConnection &connection, int code) {
  PgResult ignored;
  const std::string kept = LastError();
  (void)connection.Run("roll back on", "ROLLBACK", {}, &ignored, false);
  // Passed as an argument, not as the format, since the kept text may hold percent signs.
  return Fail(code, "%s", kept.c_str());
}

// The levels, one array per column in PostgreSQL's array text, so that one statement adds
// them all in their order.
struct Columns {
  std::string index = "{";
  std::string level = "{";
  std::string maxCapacity = "{";
  std::string kind = "{";
  std::string description = "{";
};

// A size of 1 means only the opening brace is there, so no comma is due: "{" becomes "{3", then
// "{3,5". Elements go in as given; the caller quotes those that need it.
void Append(std::string &array, const std::string &element) {
  if (array.size() > 1) {
    array += ',';
  }
  array += element;
}

// Every pass appends to all five arrays, so the elements at one place in them belong to one level.
// Two entries with levels 40 and 75 give "{40,75}" in the level column.
Columns ColumnsOf(std::span<const SupplyLevel> levels) {
  Columns columns;
  for (const SupplyLevel &level : levels) {
    Append(columns.index, std::to_string(level.index));
    Append(columns.level, std::to_string(level.level));
    Append(columns.maxCapacity, std::to_string(level.maxCapacity));
    Append(columns.kind, std::to_string(level.kind));
    // Quoted, its one backslash (bytea's \x) escaped: hex digits need nothing more.
    std::string bytes = PgBytes(FieldText(level.description));
    // The bytes \x4142 go in as "\\x4142" with the quotes; the array parser takes one backslash
    // off and bytea reads the rest.
    Append(columns.description, "\"\\" + bytes + "\"");
  }
  for (std::string *array : {&columns.index, &columns.level, &columns.maxCapacity, &columns.kind,
                             &columns.description}) {
    *array += '}';
  }
  return columns;
}

// Expects supply, level, max_capacity, kind and description side by side from column first, so a
// change to either SELECT list must keep that order.
SupplyLevel SupplyOfRow(const PGresult *r, int row, int first) {
  return SupplyFromColumns(PgNumber(r, row, first), PgNumber(r, row, first + 1),
                           PgNumber(r, row, first + 2), PgNumber(r, row, first + 3),
                           PgBytesColumn(r, row, first + 4));
}

}  // namespace

int SetServerSupplies(PgConnection &connection, std::string_view host, PeripheralId id,
                      std::span<const SupplyLevel> levels, int64_t at) {
  const char *what = "record supplies in";
  const std::string peripheral = std::to_string(id);
  PgResult result;
  // Only BEGIN may run again on a fresh connection: a transaction cut off part way is gone.
  int failure = connection.Run(what, "BEGIN", {}, &result);
  // No transaction is open yet, so there is nothing to roll back.
  if (failure != DB_OK) {
    return failure;
  }
  // The peripheral's row locked first: two processes replacing one's supplies go one after
  // the other.
  failure = connection.Run(what, "SELECT 1 FROM peripherals WHERE id = $1 AND host = $2 FOR UPDATE",
                           {peripheral, host}, &result, false);
  // The host in the condition keeps one host from replacing supplies of another's peripheral. Fail
  // runs before Rollback is entered, so Rollback finds this reason to keep.
  if (failure == DB_OK && PQntuples(result.get()) == 0) {
    return Rollback(connection, Fail(DB_ERROR_NOT_FOUND, "no peripheral %u of this host in %s", id,
                                     connection.Shown()));
  }
  // From here each step runs only while the earlier ones succeeded; after a failure control falls
  // through to the last line.
  if (failure == DB_OK) {
    failure = connection.Run(what,
                             "INSERT INTO supply_reads (peripheral, read_at) VALUES ($1, $2)"
                             " ON CONFLICT (peripheral) DO UPDATE SET read_at = excluded.read_at",
                             {peripheral, std::to_string(at)}, &result, false);
  }
  if (failure == DB_OK) {
    // Old rows go before the new ones come, so a set that shrinks from four to two leaves no
    // positions 2 and 3 behind.
    failure = connection.Run(what, "DELETE FROM supplies WHERE peripheral = $1", {peripheral},
                             &result, false);
  }
  if (failure == DB_OK && !levels.empty()) {
    const Columns columns = ColumnsOf(levels);
    // WITH ORDINALITY counts from 1, hence n - 1: the first level gets position 0, and ordering by
    // position gives back the caller's order.
    failure = connection.Run(
        what,
        "INSERT INTO supplies (peripheral, position, supply, level, max_capacity, kind,"
        " description) SELECT $1, u.n - 1, u.s, u.l, u.m, u.k, u.d FROM unnest($2::bigint[],"
        " $3::integer[], $4::integer[], $5::bigint[], $6::bytea[]) WITH ORDINALITY"
        " AS u (s, l, m, k, d, n)",
        {peripheral, columns.index, columns.level, columns.maxCapacity, columns.kind,
         columns.description},
        &result, false);
  }
  if (failure == DB_OK) {
    failure = connection.Run(what, "COMMIT", {}, &result, false);
  }
  return failure == DB_OK ? DB_OK : Rollback(connection, failure);
}

// With capacity 2 and three supplies, two are written and count becomes 3. On failure count and at
// are left untouched.
int GetServerSupplies(PgConnection &connection, PeripheralId id, SupplyLevel *levels,
                      uint32_t capacity, uint32_t *count, int64_t *at) {
  // One statement, one snapshot: the time and the levels of the same write. The position's
  // bound keeps a peripheral to DB_SUPPLIES_MAX rows.
  PgResult result;
  const int code =
      connection.Run("read",
                     "SELECT r.read_at, s.supply, s.level, s.max_capacity, s.kind, s.description"
                     " FROM supply_reads r LEFT JOIN supplies s ON s.peripheral = r.peripheral"
                     " WHERE r.peripheral = $1 ORDER BY s.position",
                     {std::to_string(id)}, &result);
  if (code != DB_OK) {
    return code;
  }
  const PGresult *r = result.get();
  const int rows = PQntuples(r);
  // The LEFT JOIN yields at least one row for a recorded read, so none means supply_reads has no
  // entry.
  if (rows == 0) {
    return Fail(DB_ERROR_NOT_FOUND, "no supplies of peripheral %u in %s", id, connection.Shown());
  }
  uint32_t found = 0;
  for (int row = 0; row < rows; ++row) {
    // The unmatched join gives one row whose supply is NULL, seen here as empty text; a stored
    // number has at least one digit.
    if (PgText(r, row, 1).empty()) {
      continue;  // read, with no supplies
    }
    if (found < capacity) {
      levels[found] = SupplyOfRow(r, row, 1);
    }
    ++found;
  }
  *count = found;
  // The read time is the same in every joined row, so row 0 serves even when it holds no supply.
  if (at != nullptr) {
    *at = PgNumber(r, 0, 0);
  }
  return DB_OK;
}

// The inner join leaves out peripherals without supplies.
int ListServerSupplies(PgConnection &connection, FleetSupply *records, uint32_t capacity,
                       uint32_t *total) {
  PgResult result;
  const int code = connection.Run("read",
                                  "SELECT s.peripheral, r.read_at, s.supply, s.level,"
                                  " s.max_capacity, s.kind, s.description FROM supplies s"
                                  " JOIN supply_reads r ON r.peripheral = s.peripheral"
                                  " WHERE s.peripheral BETWEEN 1 AND 4294967295"
                                  " ORDER BY s.peripheral, s.position",
                                  {}, &result);
  if (code != DB_OK) {
    return code;
  }
  CopyRows(result.get(), records, capacity, total,
           [](const PGresult *r, int row, FleetSupply &out) {
             // The query's range has already excluded 0 and anything past 32 bits, so the cast
             // gets a value in range.
             out.id = static_cast<PeripheralId>(PgNumber(r, row, 0));
             out.at = PgNumber(r, row, 1);
             out.supply = SupplyOfRow(r, row, 2);
           });
  return DB_OK;
}

// An unchanged name leaves the row alone: recorded at 100 and again at 200 it keeps 100, while a
// different name at 300 stores 300.
int RecordServerHostName(PgConnection &connection, std::string_view host, std::string_view name,
                         int64_t at) {
  PgResult result;
  return connection.Run("record this host's name in",
                        "INSERT INTO host_names (host, name, recorded_at) VALUES ($1, $2, $3)"
                        " ON CONFLICT (host) DO UPDATE SET name = excluded.name,"
                        " recorded_at = excluded.recorded_at"
                        " WHERE host_names.name IS DISTINCT FROM excluded.name",
                        {host, name, std::to_string(at)}, &result);
}

// The "C" collation sorts by bytes, whatever the database's locale.
int ListServerHostNames(PgConnection &connection, HostName *records, uint32_t capacity,
                        uint32_t *total) {
  PgResult result;
  const int code = connection.Run(
      "read", "SELECT host, name, recorded_at FROM host_names ORDER BY host COLLATE \"C\"", {},
      &result);
  if (code != DB_OK) {
    return code;
  }
  const PGresult *r = result.get();
  uint32_t count = 0;
  for (int row = 0; row < PQntuples(r); ++row) {
    HostName name;
    // A row that FillHostName turns down is neither copied nor counted.
    if (FillHostName(PgText(r, row, 0), PgText(r, row, 1), PgNumber(r, row, 2), &name)) {
      if (count < capacity) {
        records[count] = name;
      }
      ++count;
    }
  }
  *total = count;
  return DB_OK;
}

}  // namespace tandril::peridb
