// The store in a PostgreSQL database shared by a fleet: every row carries its host, and a
// host reads and writes only its own rows (the fleet calls excepted).
#include <cstring>
#include <ctime>
#include <string>

#include "db_error.h"
#include "db_text.h"
#include "pg_connection.h"
#include "pg_counters.h"
#include "pg_history.h"
#include "pg_schema.h"
#include "pg_supplies.h"
#include "store.h"

namespace tandril::peridb {
namespace {

// One statement, safe under any number of hosts at once: the UPDATE finds a known row
// without spending an identifier; only when there is none does the INSERT run, and a host
// that inserted the same row a moment before makes it an update through ON CONFLICT.
constexpr const char *kRegister =
    "WITH seen AS ("
    " UPDATE peripherals SET last_seen = $5"
    " WHERE host = $1 AND name = $2 AND port = $3 AND type = $4 RETURNING id),"
    " added AS ("
    " INSERT INTO peripherals (host, name, port, type, first_seen, last_seen)"
    " SELECT $1, $2, $3, $4, $5, $5 WHERE NOT EXISTS (SELECT 1 FROM seen)"
    " ON CONFLICT (host, name, port, type) DO UPDATE SET last_seen = excluded.last_seen"
    " RETURNING id)"
    " SELECT id FROM seen UNION ALL SELECT id FROM added";

// A row that is already there only gets a wider span: 100 to 200 stored and 50 to 150 imported
// give 50 to 200. Importing the same row twice changes nothing, which makes the retry harmless.
constexpr const char *kImport =
    "INSERT INTO peripherals (host, name, port, type, first_seen, last_seen)"
    " VALUES ($1, $2, $3, $4, $5, $6) ON CONFLICT (host, name, port, type) DO UPDATE SET"
    " first_seen = LEAST(peripherals.first_seen, excluded.first_seen),"
    " last_seen = GREATEST(peripherals.last_seen, excluded.last_seen)";

// Each text no longer than the record's field: a row written behind the library's back may
// hold far more, and the whole of it would be sent and held for every row of a list.
constexpr const char *kColumns =
    "SELECT id, substring(name FOR 128), substring(port FOR 32), substring(type FOR 64),"
    " first_seen, last_seen";
// The SQL texts carry these sizes as plain numbers, so a changed field size stops the build here
// until the substring bounds are changed with it.
static_assert(DB_NAME_SIZE == 128 && DB_LOCAL_PORT_SIZE == 32 && DB_CONNECTION_TYPE_SIZE == 64 &&
                  DB_HOST_ID_SIZE == 128,
              "the texts' bounds in the lists");
// Only rows whose identifier a call can hand out: one outside 32 bits (from before the
// server kept the range) would read as another peripheral's.
#define TANDRIL_IN_RANGE " id BETWEEN 1 AND 4294967295"

// Expects the six columns of kColumns, in that order, from `first` on. Name, port and type are
// bytea and go through PgBytesColumn; the record is zeroed first, so no old bytes remain behind a
// shorter text.
void FillRecord(const PGresult *result, int row, int first, PeripheralRecord *record) {
  std::memset(record, 0, sizeof *record);
  record->id = static_cast<PeripheralId>(PgNumber(result, row, first));
  CopyText(PgBytesColumn(result, row, first + 1), record->name, sizeof record->name);
  CopyText(PgBytesColumn(result, row, first + 2), record->port, sizeof record->port);
  CopyText(PgBytesColumn(result, row, first + 3), record->type, sizeof record->type);
  record->firstSeen = PgNumber(result, row, first + 4);
  record->lastSeen = PgNumber(result, row, first + 5);
}

// One host's view of the shared database. All calls go through the one connection_, and host_ is
// bound wherever a call is limited to this host's own rows. The peripheral table is handled here;
// statuses, counters, inventories, supplies and host names are passed on to functions that borrow
// the connection.
class ServerStore final : public Store {
 public:
  // Copies the host texts out of the options. The object can be used only after Open has
  // succeeded.
  ServerStore(const char *location, const StoreOptions &options)
      : connection_(location, options.shownLocation),
        host_(options.hostId),
        legacyHost_(options.legacyHostId),
        hostName_(options.hostName) {}

  // The tables are prepared only on a connection that is up, and the first failure is returned as
  // it is. The busy timeout becomes the session's lock timeout.
  int Open(uint32_t busyTimeoutMs) {
    int code = connection_.Connect(busyTimeoutMs);
    return code == DB_OK ? PrepareServerSchema(connection_, host_, legacyHost_) : code;
  }

  // A lost connection is opened again, schema check and all, by the next call.
  bool StillUsable() override { return connection_.Connected(); }
  void SetBusyTimeout(uint32_t milliseconds) override { connection_.SetLockTimeout(milliseconds); }
  void Abandon() override { connection_.Abandon(); }

  // Registers the peripheral or, when it is known, renews its last_seen; either way the caller
  // gets its identifier. *id is written only on success.
  int AddEntry(std::string_view name, std::string_view port, std::string_view type,
               PeripheralId *id) override {
    // Seconds from this host's clock, kept as text because they are bound as a parameter; the host
    // name's record below takes the same moment.
    const std::string now = std::to_string(static_cast<int64_t>(std::time(nullptr)));
    PgResult result;
    // The default retry fits: if the first run went through before the connection was lost, the
    // second finds the row and returns the same identifier.
    int code = connection_.Run("register a peripheral in", kRegister,
                               {host_, PgBytes(name), PgBytes(port), PgBytes(type), now}, &result);
    if (code != DB_OK) {
      // 2200H is the SQLSTATE for a sequence that has reached its limit. The message from Run is
      // replaced by one that names the cause.
      if (std::strcmp(connection_.LastState(), "2200H") == 0) {
        return Fail(DB_ERROR_IO, "cannot register a peripheral in %s: no identifiers left",
                    connection_.Shown());
      }
      return code;
    }
    // Anything but exactly one row counts as 0. The range is tested on the 64-bit number, before
    // the cast: 4294967297 would turn into 1 and point at another peripheral.
    const int64_t found = PQntuples(result.get()) == 1 ? PgNumber(result.get(), 0, 0) : 0;
    if (!IsValidId(found)) {
      return Fail(DB_ERROR_IO,
                  "cannot register a peripheral in %s: identifier %lld is out of range",
                  connection_.Shown(), static_cast<long long>(found));
    }
    *id = static_cast<PeripheralId>(found);
    if (!nameRecorded_ && !hostName_.empty()) {
      // Once per connection; a role that may not write the names still registers.
      nameRecorded_ = true;
      // The registration has succeeded by now, so a failure to write the name must not leave its
      // message behind. The earlier text is kept and recorded again, and both results are dropped.
      const std::string kept = LastError();
      (void)RecordServerHostName(connection_, host_, hostName_, std::stoll(now));
      (void)Fail(DB_OK, "%s", kept.c_str());
    }
    return DB_OK;
  }

  // A field other than kName and kPort reads the type. *written is set only when the row was
  // found, from what CopyText returns.
  int CopyField(PeripheralId id, Field field, char *buffer, uint32_t capacity,
                uint32_t *written) override {
    // Column names come from this table only, never from the caller.
    const char *sql =
        field == Field::kName   ? "SELECT name FROM peripherals WHERE id = $1 AND host = $2"
        : field == Field::kPort ? "SELECT port FROM peripherals WHERE id = $1 AND host = $2"
                                : "SELECT type FROM peripherals WHERE id = $1 AND host = $2";
    PgResult result;
    int code = ById(sql, id, &result);
    if (code == DB_OK) {
      *written = CopyText(PgBytesColumn(result.get(), 0, 0), buffer, capacity);
    }
    return code;
  }

  int FindRecord(PeripheralId id, PeripheralRecord *record) override {
    // A named string, because ById receives only a pointer to its characters and they must outlive
    // the call.
    const std::string sql = std::string(kColumns) + " FROM peripherals WHERE id = $1 AND host = $2";
    PgResult result;
    int code = ById(sql.c_str(), id, &result);
    if (code == DB_OK) {
      FillRecord(result.get(), 0, 0, record);
    }
    return code;
  }

  // Appends to nodes without clearing them, in ascending order of id. After a failure the loop
  // does not run, and nodes stay as they came.
  int ListIds(std::vector<PeripheralNode> &nodes) override {
    PgResult result;
    int code = connection_.Run(
        "read", "SELECT id FROM peripherals WHERE host = $1 AND" TANDRIL_IN_RANGE " ORDER BY id",
        {host_}, &result);
    for (int row = 0; code == DB_OK && row < PQntuples(result.get()); ++row) {
      const int64_t id = PgNumber(result.get(), row, 0);
      // Tests again what the SQL already limits, since the cast below would cut a larger number
      // down to a wrong identifier without notice.
      if (IsValidId(id)) {
        nodes.push_back(PeripheralNode{nullptr, static_cast<PeripheralId>(id)});
      }
    }
    return code;
  }

  // *total is the number of rows found, even when fewer fit. With a capacity of 0 the records are
  // not touched, so such a call just counts.
  int ListRecords(PeripheralRecord *records, uint32_t capacity, uint32_t *total) override {
    const std::string sql = std::string(kColumns) +
                            " FROM peripherals WHERE host = $1 AND" TANDRIL_IN_RANGE " ORDER BY id";
    PgResult result;
    int code = connection_.Run("read", sql.c_str(), {host_}, &result);
    if (code != DB_OK) {
      return code;
    }
    CopyRows(
        result.get(), records, capacity, total,
        [](const PGresult *r, int row, PeripheralRecord &out) { FillRecord(r, row, 0, &out); });
    return DB_OK;
  }

  // Lists the peripherals of all hosts, so no host is bound. Ordering by host first keeps each
  // host's peripherals together.
  int ListFleet(FleetRecord *records, uint32_t capacity, uint32_t *total) override {
    const std::string sql = std::string(kColumns) +
                            ", substring(host FOR 128) FROM peripherals WHERE" TANDRIL_IN_RANGE
                            " ORDER BY host, id";
    PgResult result;
    int code = connection_.Run("read", sql.c_str(), {}, &result);
    if (code != DB_OK) {
      return code;
    }
    CopyRows(result.get(), records, capacity, total,
             [](const PGresult *r, int row, FleetRecord &out) {
               FillRecord(r, row, 0, &out.peripheral);
               // Column 6 is the host, appended after the six of kColumns. A column added to
               // kColumns would shift it.
               CopyText(PgText(r, row, 6), out.host, sizeof out.host);
             });
    return DB_OK;
  }

  // The host comes from the row and not from host_, so rows of other hosts can be copied in under
  // their own name. The row's identifier is not carried over: the INSERT leaves it out.
  int Import(const FleetRecord &row) override {
    const PeripheralRecord &p = row.peripheral;
    PgResult result;
    return connection_.Run(
        "copy a peripheral into", kImport,
        {FieldText(row.host), PgBytes(FieldText(p.name)), PgBytes(FieldText(p.port)),
         PgBytes(FieldText(p.type)), std::to_string(p.firstSeen), std::to_string(p.lastSeen)},
        &result);
  }

  int RemoveEntry(PeripheralId id) override {
    PgResult result;
    // Not retried on a fresh connection: a removal that went through would then say "not
    // found".
    int code = connection_.Run("remove a peripheral from",
                               "DELETE FROM peripherals WHERE id = $1 AND host = $2",
                               {std::to_string(id), host_}, &result, false);
    // DELETE succeeds even when it matches nothing, so the number of removed rows has to be looked
    // at. Another host's peripheral also gives "0" and is reported as not found.
    if (code == DB_OK && std::strcmp(PQcmdTuples(result.get()), "0") == 0) {
      return Fail(DB_ERROR_NOT_FOUND, "no peripheral %u in %s", id, connection_.Shown());
    }
    return code;
  }

  // Passes host_ along, and RecordServerStatus refuses an id that is not this host's.
  // RecordCounter, ImportCounters and SetInventory work the same way.
  int RecordStatus(PeripheralId id, const StatusRecord &status) override {
    return RecordServerStatus(connection_, host_, id, ToStored(status));
  }
  // No host is passed, so the history of another host's peripheral can be read too; CounterHistory
  // and GetInventory are alike in this.
  int History(PeripheralId id, StatusRecord *records, uint32_t capacity, uint32_t *total) override {
    return ReadServerHistory(connection_, id, records, capacity, total);
  }
  int ListFleetStatus(FleetStatus *records, uint32_t capacity, uint32_t *total) override {
    return ListServerFleetStatus(connection_, records, capacity, total);
  }
  int RecordCounter(PeripheralId id, uint64_t pages, int64_t at) override {
    return RecordServerCounter(connection_, host_, id, pages, at);
  }
  int CounterHistory(PeripheralId id, CounterReading *records, uint32_t capacity,
                     uint32_t *total) override {
    return ReadServerCounters(connection_, id, records, capacity, total);
  }
  int ListFleetCounters(int64_t since, FleetCounter *records, uint32_t capacity,
                        uint32_t *total) override {
    return ListServerCounters(connection_, since, records, capacity, total);
  }
  int SetInventory(PeripheralId id, const Inventory &inventory) override {
    return SetServerInventory(connection_, host_, id, ToStored(inventory));
  }
  int GetInventory(PeripheralId id, Inventory *inventory) override {
    return GetServerInventory(connection_, id, inventory);
  }
  int SetSupplies(PeripheralId id, std::span<const SupplyLevel> levels, int64_t at) override {
    return SetServerSupplies(connection_, host_, id, levels, at);
  }
  int GetSupplies(PeripheralId id, SupplyLevel *levels, uint32_t capacity, uint32_t *count,
                  int64_t *at) override {
    return GetServerSupplies(connection_, id, levels, capacity, count, at);
  }
  int ListFleetSupplies(FleetSupply *records, uint32_t capacity, uint32_t *total) override {
    return ListServerSupplies(connection_, records, capacity, total);
  }
  int ImportCounters(PeripheralId id, std::span<const CounterReading> readings,
                     bool *stored) override {
    return ImportServerCounters(connection_, host_, id, readings, stored);
  }
  // Records the name under this store's host_ with the caller's time, through the same function
  // AddEntry uses for the host's own name.
  int ImportHostName(std::string_view name, int64_t at) override {
    return RecordServerHostName(connection_, host_, name, at);
  }
  int ListHostNames(HostName *records, uint32_t capacity, uint32_t *total) override {
    return ListServerHostNames(connection_, records, capacity, total);
  }

 private:
  // Runs a lookup of this host's peripheral id; DB_ERROR_NOT_FOUND when there is no row.
  int ById(const char *sql, PeripheralId id, PgResult *result) {
    // Binds the id as $1 and the host as $2, so a statement given here must number its parameters
    // that way.
    int code = connection_.Run("read", sql, {std::to_string(id), host_}, result);
    if (code == DB_OK && PQntuples(result->get()) == 0) {
      return Fail(DB_ERROR_NOT_FOUND, "no peripheral %u in %s", id, connection_.Shown());
    }
    return code;
  }

  PgConnection connection_;
  std::string host_;
  // Used only by Open, which hands it to PrepareServerSchema.
  std::string legacyHost_;
  std::string hostName_;
  // Set before the name is written, so a write that fails is not tried again at every
  // registration.
  bool nameRecorded_ = false;
};

}  // namespace

// *out is assigned only after Open has succeeded. On a failure the half-opened store is destroyed
// on return, *out keeps what it held, and the caller gets the code.
int OpenServerStore(const char *location, const StoreOptions &options,
                    std::unique_ptr<Store> *out) {
  auto store = std::make_unique<ServerStore>(location, options);
  int code = store->Open(options.busyTimeoutMs);
  if (code == DB_OK) {
    *out = std::move(store);
  }
  return code;
}

}  // namespace tandril::peridb
