#include "replica.h"

#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <map>

#include "db_error.h"
#include "db_path.h"
#include "db_text.h"
#include "sqlite_schema.h"
#include "tandril/peridb_host.h"

namespace tandril::peridb {
namespace {

// Which server and host the file copies, and when the server last answered for it.
constexpr const char *kMarkTable =
    "CREATE TABLE IF NOT EXISTS replica_of ("
    " location TEXT NOT NULL, host TEXT NOT NULL, synced INTEGER NOT NULL)";

int64_t Now() {
  return static_cast<int64_t>(std::time(nullptr));
}

// The copy is written on the side of a call whose reason (or success) is the server's: what
// the copy's own steps record is put back as it was.
class KeepReason {
 public:
  KeepReason() : kept_(LastError()) {}
  ~KeepReason() { (void)Fail(DB_OK, "%s", kept_.c_str()); }
  KeepReason(const KeepReason &) = delete;
  KeepReason &operator=(const KeepReason &) = delete;

 private:
  std::string kept_;
};

// Two rows the same as far as a record holds them, last-seen times within the lag.
bool Same(const PeripheralRecord &a, const PeripheralRecord &b) {
  const int64_t lag = a.lastSeen > b.lastSeen ? a.lastSeen - b.lastSeen : b.lastSeen - a.lastSeen;
  return a.id == b.id && FieldText(a.name) == FieldText(b.name) &&
         FieldText(a.port) == FieldText(b.port) && FieldText(a.type) == FieldText(b.type) &&
         a.firstSeen == b.firstSeen && lag < kReplicaLagSeconds;
}

int Step(sqlite3_stmt *statement) {
  const int result = sqlite3_step(statement);
  return result == SQLITE_ROW || result == SQLITE_DONE ? SQLITE_OK : result;
}

}  // namespace

Replica::Replica(std::string path, std::string location, std::string host, uint32_t busyTimeoutMs)
    : path_(std::move(path)),
      location_(std::move(location)),
      host_(std::move(host)),
      busyTimeoutMs_(busyTimeoutMs) {}

bool Replica::Open(bool create) {
  if (db_ != nullptr) {
    return true;
  }
  if (create && cannotMake_) {
    return false;
  }
  KeepReason keep;
  struct stat st {};
  if (!create && stat(path_.c_str(), &st) != 0) {
    return false;
  }
  // A copy that cannot be made here is not tried again at every call of this process.
  if (create && MakeParentDirectories(path_.c_str()) != DB_OK) {
    cannotMake_ = true;
    return false;
  }
  if (OpenDatabase(path_.c_str(), busyTimeoutMs_, &db_) != DB_OK || !Claim(create)) {
    db_.reset();
    cannotMake_ = cannotMake_ || create;
    return false;
  }
  // The copy can always be made again from the server: a power cut may lose its last
  // writes, never its consistency (WAL), and a write need not wait for the disk.
  (void)Execute(db_.get(), "PRAGMA synchronous = NORMAL");
  return true;
}

// Reads the file's mark; a file that copies another location or host is emptied and taken
// over when the copy is to be written (take), else left alone.
bool Replica::Claim(bool take) {
  const bool writable = sqlite3_db_readonly(db_.get(), "main") == 0;
  if (writable && Execute(db_.get(), kMarkTable) != SQLITE_OK) {
    return false;
  }
  int result = SQLITE_OK;
  Statement mark = Prepare(db_.get(), "SELECT location, host, synced FROM replica_of", &result);
  if (result != SQLITE_OK) {
    return false;
  }
  result = sqlite3_step(mark.get());
  if (result == SQLITE_ROW && ColumnText(mark.get(), 0) == location_ &&
      ColumnText(mark.get(), 1) == host_) {
    synced_ = sqlite3_column_int64(mark.get(), 2);
    return true;
  }
  if ((result != SQLITE_ROW && result != SQLITE_DONE) || !writable || !take) {
    return false;
  }
  mark.reset();
  synced_ = 0;
  Statement claim = Prepare(db_.get(), "INSERT INTO replica_of VALUES (?1, ?2, 0)", &result);
  if (result != SQLITE_OK || BindText(claim.get(), 1, location_) != SQLITE_OK ||
      BindText(claim.get(), 2, host_) != SQLITE_OK) {
    return false;
  }
  result = Execute(db_.get(), "BEGIN IMMEDIATE");
  if (result == SQLITE_OK) {
    result = Execute(db_.get(), "DELETE FROM peripherals; DELETE FROM replica_of");
  }
  if (result == SQLITE_OK) {
    result = Step(claim.get());
  }
  if (result == SQLITE_OK) {
    result = Execute(db_.get(), "COMMIT");
  }
  if (result != SQLITE_OK) {
    (void)Execute(db_.get(), "ROLLBACK");
  }
  return result == SQLITE_OK;
}

void Replica::SetBusyTimeout(uint32_t milliseconds) {
  busyTimeoutMs_ = milliseconds;
  if (db_ != nullptr) {
    sqlite3_busy_timeout(db_.get(),
                         milliseconds > INT32_MAX ? INT32_MAX : static_cast<int>(milliseconds));
  }
}

void Replica::Abandon() {
  (void)db_.release();  // the forked parent's connection: neither closed nor used
}

bool Replica::Find(std::string_view name, std::string_view port, std::string_view type,
                   PeripheralId *id) {
  int result = SQLITE_OK;
  Statement find = Prepare(
      db_.get(), "SELECT id FROM peripherals WHERE name = ?1 AND port = ?2 AND type = ?3", &result);
  if (result != SQLITE_OK || BindText(find.get(), 1, name) != SQLITE_OK ||
      BindText(find.get(), 2, port) != SQLITE_OK || BindText(find.get(), 3, type) != SQLITE_OK ||
      sqlite3_step(find.get()) != SQLITE_ROW) {
    return false;
  }
  const int64_t found = sqlite3_column_int64(find.get(), 0);
  if (!IsValidId(found)) {
    return false;
  }
  *id = static_cast<PeripheralId>(found);
  return true;
}

void Replica::Put(const PeripheralRecord &row) {
  KeepReason keep;
  PeripheralRecord held{};
  if (FindRecord(File(), row.id, &held) == DB_OK && Same(held, row)) {
    return;
  }
  Write({row}, {});
}

void Replica::Registered(std::string_view name, std::string_view port, std::string_view type,
                         PeripheralId id) {
  // An identifier names one row for good: one this process wrote or read in the copy a
  // moment ago needs no second look.
  if (const auto seen = seen_.find(id);
      seen != seen_.end() && Now() - seen->second < kReplicaLagSeconds) {
    return;
  }
  KeepReason keep;
  PeripheralRecord row{};
  row.id = id;
  CopyText(name, row.name, sizeof row.name);
  CopyText(port, row.port, sizeof row.port);
  CopyText(type, row.type, sizeof row.type);
  row.firstSeen = Now();
  row.lastSeen = row.firstSeen;
  PeripheralRecord held{};
  if (FindRecord(File(), id, &held) == DB_OK && FieldText(held.name) == FieldText(row.name) &&
      FieldText(held.port) == FieldText(row.port) && FieldText(held.type) == FieldText(row.type)) {
    // Known: the server kept its first-seen time, and only a lagging last-seen is news.
    row.firstSeen = held.firstSeen;
    if (Same(held, row)) {
      seen_[id] = held.lastSeen;
      return;
    }
  }
  Write({row}, {});
}

void Replica::Drop(PeripheralId id) {
  KeepReason keep;
  PeripheralRecord held{};
  if (FindRecord(File(), id, &held) == DB_OK) {
    Write({}, {id});
  }
}

void Replica::Mirror(const std::vector<PeripheralRecord> &rows) {
  // The same rows as this process last made the copy hold, confirmed not long ago: nothing
  // to read or write.
  const bool fresh = Now() - synced_ < kReplicaLagSeconds;
  if (fresh && rows.size() == mirrored_.size() &&
      std::equal(rows.begin(), rows.end(), mirrored_.begin(), Same)) {
    return;
  }
  KeepReason keep;
  std::vector<PeripheralRecord> held(rows.size() + 1);
  uint32_t total = 0;
  for (;;) {
    if (ListRecords(File(), held.data(), static_cast<uint32_t>(held.size()), &total) != DB_OK) {
      return;
    }
    if (total <= held.size()) {
      held.resize(total);
      break;
    }
    held.resize(total);
  }
  std::map<PeripheralId, const PeripheralRecord *> copy;
  for (const PeripheralRecord &row : held) {
    copy.emplace(row.id, &row);
  }
  std::vector<PeripheralRecord> put;
  for (const PeripheralRecord &row : rows) {
    const auto found = copy.find(row.id);
    if (found == copy.end() || !Same(*found->second, row)) {
      put.push_back(row);
    }
    if (found != copy.end()) {
      copy.erase(found);
    }
  }
  std::vector<PeripheralId> drop;
  for (const auto &[id, row] : copy) {
    drop.push_back(id);
  }
  if (!put.empty() || !drop.empty() || !fresh) {
    Write(put, drop);
  }
  mirrored_ = rows;
}

bool Replica::Holds(const std::vector<PeripheralNode> &ids) {
  if (ids.size() != mirrored_.size() ||
      !std::equal(ids.begin(), ids.end(), mirrored_.begin(),
                  [](const PeripheralNode &node, const PeripheralRecord &row) {
                    return node.value == row.id;
                  })) {
    return false;
  }
  if (Now() - synced_ >= kReplicaLagSeconds) {
    KeepReason keep;
    Write({}, {});
    mirrored_.clear();  // read whole again next time, so last-seen times follow too
  }
  return true;
}

// One transaction: another process reading the copy sees it before or after, never half.
// Whatever is written comes from the server just now, so the copy counts as confirmed.
void Replica::Write(const std::vector<PeripheralRecord> &put,
                    const std::vector<PeripheralId> &drop) {
  sqlite3 *db = db_.get();
  int result = Execute(db, "BEGIN IMMEDIATE");
  if (result != SQLITE_OK) {
    return;
  }
  Statement remove;
  if (!drop.empty()) {
    remove = Prepare(db, "DELETE FROM peripherals WHERE id = ?1", &result);
  }
  for (const PeripheralId id : drop) {
    if (result == SQLITE_OK && (result = sqlite3_reset(remove.get())) == SQLITE_OK &&
        (result = sqlite3_bind_int64(remove.get(), 1, id)) == SQLITE_OK) {
      result = Step(remove.get());
    }
  }
  // REPLACE also removes a row that holds the same name, port and type under another
  // identifier: the server moved it.
  Statement insert;
  if (result == SQLITE_OK && !put.empty()) {
    insert =
        Prepare(db,
                "INSERT OR REPLACE INTO peripherals"
                " (id, name, port, type, first_seen, last_seen) VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
                &result);
  }
  for (const PeripheralRecord &row : put) {
    sqlite3_stmt *s = insert.get();
    if (result == SQLITE_OK && (result = sqlite3_reset(s)) == SQLITE_OK &&
        (result = sqlite3_bind_int64(s, 1, row.id)) == SQLITE_OK &&
        (result = BindText(s, 2, FieldText(row.name))) == SQLITE_OK &&
        (result = BindText(s, 3, FieldText(row.port))) == SQLITE_OK &&
        (result = BindText(s, 4, FieldText(row.type))) == SQLITE_OK &&
        (result = sqlite3_bind_int64(s, 5, row.firstSeen)) == SQLITE_OK &&
        (result = sqlite3_bind_int64(s, 6, row.lastSeen)) == SQLITE_OK) {
      result = Step(s);
    }
  }
  const int64_t now = Now();
  if (result == SQLITE_OK) {
    Statement mark = Prepare(db, "UPDATE replica_of SET synced = ?1", &result);
    if (result == SQLITE_OK && (result = sqlite3_bind_int64(mark.get(), 1, now)) == SQLITE_OK) {
      result = Step(mark.get());
    }
  }
  remove.reset();
  insert.reset();
  if (result == SQLITE_OK) {
    result = Execute(db, "COMMIT");
  }
  if (result != SQLITE_OK) {
    (void)Execute(db, "ROLLBACK");
    return;
  }
  synced_ = now;
  for (const PeripheralId id : drop) {
    seen_.erase(id);
  }
  for (const PeripheralRecord &row : put) {
    seen_[row.id] = row.lastSeen;
  }
}

}  // namespace tandril::peridb
