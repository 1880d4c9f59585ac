// The store in a SQLite file of this host's own: the file's rows are all this host's.
#include <climits>
#include <cstring>
#include <string>

#include "db_error.h"
#include "db_path.h"
#include "db_text.h"
#include "sqlite_counters.h"
#include "sqlite_history.h"
#include "sqlite_queries.h"
#include "sqlite_schema.h"
#include "store.h"

namespace tandril::peridb {
namespace {

class SqliteStore final : public Store {
 public:
  SqliteStore(const char *path, const char *hostId) : path_(path), hostId_(hostId) {}
  ~SqliteStore() override = default;

  int Open(uint32_t busyTimeoutMs) {
    int code = MakeParentDirectories(path_.c_str());
    bool exists = false;
    if (code == DB_OK) {
      code = LookAtDatabaseFile(path_.c_str(), &exists, &identity_);
    }
    if (code == DB_OK) {
      code = OpenDatabase(path_.c_str(), busyTimeoutMs, &db_);
    }
    if (code == DB_OK) {
      // A file that was missing has been created by the open: note which one it is.
      code = LookAtDatabaseFile(path_.c_str(), &exists, &identity_);
      if (code == DB_OK && !exists) {
        code = Fail(DB_ERROR_OPEN, "cannot open %s: it vanished while being opened", path_.c_str());
      }
    }
    return code;
  }

  // A file deleted or replaced since it was opened is read and written by no one else.
  bool StillUsable() override { return StillTheFile(path_.c_str(), identity_); }

  void SetBusyTimeout(uint32_t milliseconds) override {
    sqlite3_busy_timeout(db_.get(),
                         milliseconds > INT_MAX ? INT_MAX : static_cast<int>(milliseconds));
  }

  // Closing a connection inherited across fork could disturb the parent's locks and WAL:
  // it is dropped (a small, deliberate leak in the child).
  void Abandon() override { (void)db_.release(); }

  int AddEntry(std::string_view name, std::string_view port, std::string_view type,
               PeripheralId *id) override {
    return peridb::AddEntry(File(), name, port, type, id);
  }
  int CopyField(PeripheralId id, Field field, char *buffer, uint32_t capacity,
                uint32_t *written) override {
    return peridb::CopyField(File(), id, field, buffer, capacity, written);
  }
  int FindRecord(PeripheralId id, PeripheralRecord *record) override {
    return peridb::FindRecord(File(), id, record);
  }
  int ListIds(std::vector<PeripheralNode> &nodes) override {
    return peridb::ListIds(File(), nodes);
  }
  int ListRecords(PeripheralRecord *records, uint32_t capacity, uint32_t *total) override {
    return peridb::ListRecords(File(), records, capacity, total);
  }
  int ListFleet(FleetRecord *records, uint32_t capacity, uint32_t *total) override {
    std::vector<PeripheralRecord> rows(capacity);
    int code = peridb::ListRecords(File(), rows.data(), capacity, total);
    for (uint32_t i = 0; code == DB_OK && i < capacity && i < *total; ++i) {
      std::memset(&records[i], 0, sizeof records[i]);
      CopyText(hostId_, records[i].host, sizeof records[i].host);
      records[i].peripheral = rows[i];
    }
    return code;
  }
  int Import(const FleetRecord &row) override {
    if (FieldText(row.host) != hostId_) {
      return Fail(DB_ERROR_OTHER_HOST, "%s holds only this host's peripherals (%s), not %.*s's",
                  path_.c_str(), hostId_.c_str(), static_cast<int>(FieldText(row.host).size()),
                  row.host);
    }
    return ImportRow(File(), row.peripheral);
  }
  int RemoveEntry(PeripheralId id) override { return peridb::RemoveEntry(File(), id); }
  int RecordStatus(PeripheralId id, const StatusRecord &status) override {
    return peridb::RecordStatus(File(), id, ToStored(status));
  }
  int History(PeripheralId id, StatusRecord *records, uint32_t capacity, uint32_t *total) override {
    return ReadHistory(File(), id, records, capacity, total);
  }
  int ListFleetStatus(FleetStatus *records, uint32_t capacity, uint32_t *total) override {
    return ListWithStatus(File(), hostId_, records, capacity, total);
  }
  int RecordCounter(PeripheralId id, uint64_t pages, int64_t at) override {
    return peridb::RecordCounter(File(), id, pages, at);
  }
  int CounterHistory(PeripheralId id, CounterReading *records, uint32_t capacity,
                     uint32_t *total) override {
    return ReadCounters(File(), id, records, capacity, total);
  }
  int ListFleetCounters(int64_t since, FleetCounter *records, uint32_t capacity,
                        uint32_t *total) override {
    return ListCounters(File(), since, records, capacity, total);
  }
  int SetInventory(PeripheralId id, const Inventory &inventory) override {
    return peridb::SetInventory(File(), id, ToStored(inventory));
  }
  int GetInventory(PeripheralId id, Inventory *inventory) override {
    return peridb::GetInventory(File(), id, inventory);
  }

 private:
  SqliteFile File() const { return SqliteFile{db_.get(), path_.c_str()}; }

  std::string path_;
  std::string hostId_;
  Connection db_;
  FileIdentity identity_;
};

}  // namespace

int OpenSqliteStore(const char *path, const StoreOptions &options, std::unique_ptr<Store> *out) {
  auto store = std::make_unique<SqliteStore>(path, options.hostId);
  int code = store->Open(options.busyTimeoutMs);
  if (code == DB_OK) {
    *out = std::move(store);
  }
  return code;
}

}  // namespace tandril::peridb
