// The store in a SQLite file of this host's own: the file's rows are all this host's.
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "db_error.h"
#include "db_path.h"
#include "db_text.h"
#include "sqlite_counters.h"
#include "sqlite_error.h"
#include "sqlite_history.h"
#include "sqlite_queries.h"
#include "sqlite_schema.h"
#include "sqlite_supplies.h"
#include "store.h"

namespace tandril::peridb {
namespace {

// What a printer reported (its status, page counts, supplies) is written at every job: it
// is committed without waiting for the disk (synchronous NORMAL in WAL mode). A power cut or
// a crash of the system (not of a program) may lose the reports made since the WAL last
// reached the disk; the file stays sound. Registrations and removals keep the connection's
// own mode (FULL) and are on disk when their call returns, with every report before them.
// The mode is switched only when the next write needs the other one: a job that only
// reports sets it once, not around each report.
class SyncMode {
 public:
  void ForReports(sqlite3 *db) {
    if (own_ < 0) {
      int result = SQLITE_OK;
      Statement mode = Prepare(db, "PRAGMA synchronous", &result);
      own_ = result == SQLITE_OK && sqlite3_step(mode.get()) == SQLITE_ROW
                 ? sqlite3_column_int(mode.get(), 0)
                 : kNormal;
    }
    if (!lowered_ && own_ > kNormal && Execute(db, "PRAGMA synchronous = NORMAL") == SQLITE_OK) {
      lowered_ = true;
    }
  }
  // SQLITE_OK, or why the connection's own mode is not back (the change is then not made).
  [[nodiscard]] int ForChanges(sqlite3 *db) {
    int result = SQLITE_OK;
    if (lowered_) {
      char restore[48];
      std::snprintf(restore, sizeof restore, "PRAGMA synchronous = %d", own_);
      result = Execute(db, restore);
      lowered_ = result != SQLITE_OK;
    }
    return result;
  }

 private:
  static constexpr int kNormal = 1;
  int own_ = -1;  // the connection's mode before the first report; -1 until then
  bool lowered_ = false;
};

class SqliteStore final : public Store {
 public:
  SqliteStore(const char *path, const char *hostId, const char *hostName)
      : path_(path), hostId_(hostId), hostName_(hostName) {}
  // A connection that only read or added reports (a CUPS job, `tandril print`: it opens the
  // file, reads, records what the printer said, closes) leaves a short WAL and its index as
  // they are, unchecked into the file: the checkpoint a close makes costs two fdatasync, and
  // the next job would make both files again. But the first process to open the file after
  // that reads the whole WAL to rebuild its index, so past kWalFramesKept frames the close
  // checkpoints as usual (and, the last to close, removes the WAL): two fdatasync about
  // every thirty jobs, and no open reads more than 256 KiB of WAL. A connection that
  // registered or removed something checkpoints at its close as it always did.
  ~SqliteStore() override {
    if (db_ != nullptr && !changed_ && walFrames_ < kWalFramesKept) {
      sqlite3_db_config(db_.get(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    }
  }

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
      sqlite3_wal_hook(db_.get(), &SqliteStore::AfterCommit, this);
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

  // SQLite takes an int, and zero or less turns waiting off. A request of 3000000000 is therefore
  // held at INT_MAX (2147483647) instead of turning negative.
  void SetBusyTimeout(uint32_t milliseconds) override {
    sqlite3_busy_timeout(db_.get(),
                         milliseconds > INT_MAX ? INT_MAX : static_cast<int>(milliseconds));
  }

  // Closing a connection inherited across fork could disturb the parent's locks and WAL:
  // it is dropped (a small, deliberate leak in the child).
  void Abandon() override { (void)db_.release(); }

  int AddEntry(std::string_view name, std::string_view port, std::string_view type,
               PeripheralId *id) override {
    changed_ = true;
    if (const int result = sync_.ForChanges(db_.get()); result != SQLITE_OK) {
      return FailSqlite(result, db_.get(), "cannot register in", path_.c_str());
    }
    const int code = peridb::AddEntry(File(), name, port, type, id);
    if (code == DB_OK && !nameRecorded_ && !hostName_.empty()) {
      // Once per connection, and never at the registration's cost: a file that takes the
      // peripheral but not the name still registers it.
      nameRecorded_ = true;
      const std::string kept = LastError();
      (void)RecordHostName(File(), hostId_, hostName_, static_cast<int64_t>(std::time(nullptr)));
      (void)Fail(DB_OK, "%s", kept.c_str());
    }
    return code;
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
    changed_ = true;
    if (const int result = sync_.ForChanges(db_.get()); result != SQLITE_OK) {
      return FailSqlite(result, db_.get(), "cannot register in", path_.c_str());
    }
    return ImportRow(File(), row.peripheral);
  }
  int RemoveEntry(PeripheralId id) override {
    changed_ = true;
    if (const int result = sync_.ForChanges(db_.get()); result != SQLITE_OK) {
      return FailSqlite(result, db_.get(), "cannot remove from", path_.c_str());
    }
    return peridb::RemoveEntry(File(), id);
  }
  int RecordStatus(PeripheralId id, const StatusRecord &status) override {
    sync_.ForReports(db_.get());
    return peridb::RecordStatus(File(), id, ToStored(status));
  }
  int History(PeripheralId id, StatusRecord *records, uint32_t capacity, uint32_t *total) override {
    return ReadHistory(File(), id, records, capacity, total);
  }
  int ListFleetStatus(FleetStatus *records, uint32_t capacity, uint32_t *total) override {
    return ListWithStatus(File(), hostId_, records, capacity, total);
  }
  int RecordCounter(PeripheralId id, uint64_t pages, int64_t at) override {
    sync_.ForReports(db_.get());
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
    sync_.ForReports(db_.get());
    return peridb::SetInventory(File(), id, ToStored(inventory));
  }
  int GetInventory(PeripheralId id, Inventory *inventory) override {
    return peridb::GetInventory(File(), id, inventory);
  }
  int SetSupplies(PeripheralId id, std::span<const SupplyLevel> levels, int64_t at) override {
    sync_.ForReports(db_.get());
    return peridb::SetSupplies(File(), id, levels, at);
  }
  int GetSupplies(PeripheralId id, SupplyLevel *levels, uint32_t capacity, uint32_t *count,
                  int64_t *at) override {
    return peridb::GetSupplies(File(), id, levels, capacity, count, at);
  }
  int ListFleetSupplies(FleetSupply *records, uint32_t capacity, uint32_t *total) override {
    return ListSupplies(File(), records, capacity, total);
  }
  int ImportCounters(PeripheralId id, std::span<const CounterReading> readings,
                     bool *stored) override {
    sync_.ForReports(db_.get());
    return peridb::ImportCounters(File(), id, readings, stored);
  }
  int ImportHostName(std::string_view name, int64_t at) override {
    changed_ = true;
    if (const int result = sync_.ForChanges(db_.get()); result != SQLITE_OK) {
      return FailSqlite(result, db_.get(), "cannot record a host name in", path_.c_str());
    }
    return RecordHostName(File(), hostId_, name, at);
  }
  int ListHostNames(HostName *records, uint32_t capacity, uint32_t *total) override {
    return peridb::ListHostNames(File(), records, capacity, total);
  }

 private:
  // Borrows the connection and the path's characters, so the result must not be kept past this
  // store.
  SqliteFile File() const { return SqliteFile{db_.get(), path_.c_str()}; }

  // After each commit in WAL mode, with the frames the WAL now holds (this process's and
  // others'). In place of SQLite's own automatic checkpoint, which this hook replaces, and
  // at the same size: a connection that lives long (watch, serve) keeps the WAL bounded.
  static int AfterCommit(void *self, sqlite3 *db, const char *name, int frames) {
    static_cast<SqliteStore *>(self)->walFrames_ = frames;
    if (frames >= kAutoCheckpointFrames) {
      (void)sqlite3_wal_checkpoint(db, name);
    }
    return SQLITE_OK;
  }

  static constexpr int kWalFramesKept = 64;
  static constexpr int kAutoCheckpointFrames = 1000;

  std::string path_;
  std::string hostId_;
  std::string hostName_;
  Connection db_;
  FileIdentity identity_;
  bool changed_ = false;  // a peripheral was registered, imported or removed
  int walFrames_ = 0;     // what the WAL held after this connection's last commit
  bool nameRecorded_ = false;
  SyncMode sync_;
};

}  // namespace

int OpenSqliteStore(const char *path, const StoreOptions &options, std::unique_ptr<Store> *out) {
  auto store = std::make_unique<SqliteStore>(path, options.hostId, options.hostName);
  int code = store->Open(options.busyTimeoutMs);
  if (code == DB_OK) {
    *out = std::move(store);
  }
  return code;
}

}  // namespace tandril::peridb
