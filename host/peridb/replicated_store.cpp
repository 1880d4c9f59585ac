#include "replicated_store.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "common/utc_time.h"
#include "db_error.h"
#include "sqlite_queries.h"

namespace tandril::peridb {
namespace {

// Every row of this host the store lists, however many there are by the time it answers.
int ReadAll(Store &store, std::vector<PeripheralRecord> &rows) {
  rows.resize(std::max<size_t>(rows.size() + 16, 64));  // the last count, and room to grow
  for (;;) {
    uint32_t total = 0;
    if (int code = store.ListRecords(rows.data(), static_cast<uint32_t>(rows.size()), &total);
        code != DB_OK) {
      rows.clear();
      return code;
    }
    const bool fits = total <= rows.size();
    rows.resize(total);
    if (fits) {
      return DB_OK;
    }
  }
}

class ReplicatedStore final : public Store {
 public:
  explicit ReplicatedStore(ReplicaSetup setup)
      : setup_(std::move(setup)),
        copy_(setup_.path, setup_.location, setup_.host, setup_.busyTimeoutMs) {}

  int Open() {
    const int code = Reach(true);
    if (code == DB_ERROR_UNREACHABLE && copy_.Open(false)) {
      return DB_OK;  // the copy answers until the server is back
    }
    return code;
  }

  // The store reconnects by itself: the session never has to open it again.
  bool StillUsable() override { return true; }

  void SetBusyTimeout(uint32_t milliseconds) override {
    if (server_ != nullptr) {
      server_->SetBusyTimeout(milliseconds);
    }
    copy_.SetBusyTimeout(milliseconds);
  }

  void Abandon() override {
    if (server_ != nullptr) {
      server_->Abandon();
    }
    copy_.Abandon();
  }

  int AddEntry(std::string_view name, std::string_view port, std::string_view type,
               PeripheralId *id) override {
    // While the server is known to be away, a printer the copy knows keeps its identifier
    // without waiting for the server again.
    if (Waiting() && Known(name, port, type, id)) {
      return DB_OK;
    }
    int code = Reach(true);
    if (code == DB_OK) {
      code = server_->AddEntry(name, port, type, id);
      if (code == DB_OK) {
        Up();
        if (copy_.Open(true)) {
          copy_.Registered(name, port, type, *id);
        }
        return DB_OK;
      }
      Note(code);
    }
    if (code == DB_ERROR_UNREACHABLE && Known(name, port, type, id)) {
      return DB_OK;
    }
    if (code == DB_ERROR_UNREACHABLE) {
      // Said apart from the lookups' reason, so that a host comparing reasons around a
      // discovery sees that a registration was refused.
      const std::string why = LastError();
      return Fail(code, "cannot register a peripheral this host's copy does not know: %s",
                  why.c_str());
    }
    return code;
  }

  int CopyField(PeripheralId id, Field field, char *buffer, uint32_t capacity,
                uint32_t *written) override {
    int code = Reach(false);
    if (code == DB_OK) {
      code = server_->CopyField(id, field, buffer, capacity, written);
      if (Confirmed(code, id)) {
        return code;
      }
    }
    return FromCopy(code, [&](const SqliteFile &file) {
      return peridb::CopyField(file, id, field, buffer, capacity, written);
    });
  }

  int FindRecord(PeripheralId id, PeripheralRecord *record) override {
    int code = Reach(false);
    if (code == DB_OK) {
      code = server_->FindRecord(id, record);
      if (code == DB_OK && copy_.Open(true)) {
        copy_.Put(*record);
      }
      if (Confirmed(code, id)) {
        return code;
      }
    }
    return FromCopy(code,
                    [&](const SqliteFile &file) { return peridb::FindRecord(file, id, record); });
  }

  // The module's list, at every discovery: the identifiers alone, and the whole rows only
  // when the copy does not hold those identifiers yet.
  int ListIds(std::vector<PeripheralNode> &nodes) override {
    int code = Reach(false);
    if (code == DB_OK) {
      const size_t before = nodes.size();
      code = server_->ListIds(nodes);
      Note(code);
      if (code == DB_OK) {
        const std::vector<PeripheralNode> ids(nodes.begin() + static_cast<ptrdiff_t>(before),
                                              nodes.end());
        if (copy_.Open(true) && !copy_.Holds(ids) && ReadAll(*server_, rows_) == DB_OK) {
          copy_.Mirror(rows_);
        }
        return DB_OK;
      }
      nodes.resize(before);
    }
    return FromCopy(code, [&](const SqliteFile &file) { return peridb::ListIds(file, nodes); });
  }

  int ListRecords(PeripheralRecord *records, uint32_t capacity, uint32_t *total) override {
    int code = ListFromServer();
    if (code == DB_OK) {
      for (uint32_t i = 0; i < capacity && i < rows_.size(); ++i) {
        records[i] = rows_[i];
      }
      *total = static_cast<uint32_t>(rows_.size());
      return DB_OK;
    }
    return FromCopy(code, [&](const SqliteFile &file) {
      return peridb::ListRecords(file, records, capacity, total);
    });
  }

  // The fleet's rows, copies from other stores and removals are the server's alone. Reads the
  // copy cannot answer try the server at every call, wait or not: a status page that reads
  // them shows the fleet again at its first read after the server is back.
  int ListFleet(FleetRecord *records, uint32_t capacity, uint32_t *total) override {
    int code = Reach(true);
    if (code == DB_OK) {
      code = server_->ListFleet(records, capacity, total);
      Note(code);
    }
    return code;
  }

  int Import(const FleetRecord &row) override {
    int code = Reach(true);
    if (code == DB_OK) {
      code = server_->Import(row);  // this host's rows come to the copy at the next list
      Note(code);
    }
    return code;
  }

  int RemoveEntry(PeripheralId id) override {
    int code = Reach(true);
    if (code == DB_OK) {
      code = server_->RemoveEntry(id);
      (void)Confirmed(code, id);
    }
    return code;
  }

  // The status history is the server's alone: while it is away, answers go unrecorded.
  int RecordStatus(PeripheralId id, const StatusRecord &status) override {
    int code = Reach(false);
    if (code == DB_OK) {
      code = server_->RecordStatus(id, status);
      Note(code);
    }
    return code;
  }

  int History(PeripheralId id, StatusRecord *records, uint32_t capacity, uint32_t *total) override {
    int code = Reach(true);
    if (code == DB_OK) {
      code = server_->History(id, records, capacity, total);
      Note(code);
    }
    return code;
  }

  int ListFleetStatus(FleetStatus *records, uint32_t capacity, uint32_t *total) override {
    int code = Reach(true);
    if (code == DB_OK) {
      code = server_->ListFleetStatus(records, capacity, total);
      Note(code);
    }
    return code;
  }

  // Counters and inventories are the server's alone too.
  int RecordCounter(PeripheralId id, uint64_t pages, int64_t at) override {
    return OnServer([&] { return server_->RecordCounter(id, pages, at); });
  }
  int CounterHistory(PeripheralId id, CounterReading *records, uint32_t capacity,
                     uint32_t *total) override {
    return OnServer([&] { return server_->CounterHistory(id, records, capacity, total); });
  }
  int ListFleetCounters(int64_t since, FleetCounter *records, uint32_t capacity,
                        uint32_t *total) override {
    return OnServer([&] { return server_->ListFleetCounters(since, records, capacity, total); });
  }
  int SetInventory(PeripheralId id, const Inventory &inventory) override {
    return OnServer([&] { return server_->SetInventory(id, inventory); });
  }
  int GetInventory(PeripheralId id, Inventory *inventory) override {
    return OnServer([&] { return server_->GetInventory(id, inventory); });
  }
  // So are supplies and the hosts' names.
  int SetSupplies(PeripheralId id, std::span<const SupplyLevel> levels, int64_t at) override {
    return OnServer([&] { return server_->SetSupplies(id, levels, at); });
  }
  int GetSupplies(PeripheralId id, SupplyLevel *levels, uint32_t capacity, uint32_t *count,
                  int64_t *at) override {
    return OnServer([&] { return server_->GetSupplies(id, levels, capacity, count, at); });
  }
  int ListFleetSupplies(FleetSupply *records, uint32_t capacity, uint32_t *total) override {
    return OnServer([&] { return server_->ListFleetSupplies(records, capacity, total); });
  }
  int ListHostNames(HostName *records, uint32_t capacity, uint32_t *total) override {
    return OnServer([&] { return server_->ListHostNames(records, capacity, total); });
  }
  int ImportCounters(PeripheralId id, std::span<const CounterReading> readings,
                     bool *stored) override {
    return OnServer([&] { return server_->ImportCounters(id, readings, stored); });
  }
  int ImportHostName(std::string_view name, int64_t at) override {
    return OnServer([&] { return server_->ImportHostName(name, at); });
  }

 private:
  template <typename Call>
  int OnServer(Call call) {
    int code = Reach(false);
    if (code == DB_OK) {
      code = call();
      Note(code);
    }
    return code;
  }

  // True while the server was found unreachable and the wait before trying it again runs.
  bool Waiting() const { return server_ == nullptr && down_ && setup_.monotonicMs() < retryAtMs_; }

  // The server's store, opened (again) when there is none or it lost its connection.
  // Without force, a server found unreachable is not tried again before the wait is over.
  int Reach(bool force) {
    if (server_ != nullptr) {
      if (server_->StillUsable()) {
        return DB_OK;
      }
      server_.reset();  // opened again, schema check and all
    }
    if (!force && Waiting()) {
      return Fail(DB_ERROR_UNREACHABLE, "%s", downReason_.c_str());
    }
    const int code = setup_.openServer(&server_);
    if (code != DB_OK) {
      server_.reset();
    }
    Note(code);
    return code;
  }

  // Follows what a server call said about the server: up, or away for a while. A session
  // found unreachable is let go of at once, so the calls that follow during the wait go to
  // the copy rather than reconnecting first (a server that stops answering would cost each
  // of them its connect bound).
  void Note(int code) {
    if (code == DB_ERROR_UNREACHABLE) {
      server_.reset();
      down_ = true;
      retryAtMs_ = setup_.monotonicMs() + kServerRetryMs;
      downReason_ = LastError();
    } else if (code != DB_ERROR_ACCESS && code != DB_ERROR_OPEN && code != DB_ERROR_CORRUPT) {
      Up();
    }
  }

  void Up() {
    down_ = false;
    said_ = false;
  }

  // A lookup the server answered: true, with the copy told of an identifier it no longer
  // has. False when the copy is to answer instead (the server cannot be reached).
  bool Confirmed(int code, PeripheralId id) {
    Note(code);
    if (code == DB_ERROR_NOT_FOUND && copy_.Open(false)) {
      copy_.Drop(id);
    }
    return code != DB_ERROR_UNREACHABLE;
  }

  int ListFromServer() {
    int code = Reach(false);
    if (code == DB_OK) {
      code = ReadAll(*server_, rows_);
      Note(code);
      if (code == DB_OK && copy_.Open(true)) {
        copy_.Mirror(rows_);
      }
    }
    return code;
  }

  bool Known(std::string_view name, std::string_view port, std::string_view type,
             PeripheralId *id) {
    if (!copy_.Open(false) || !copy_.Find(name, port, type, id)) {
      return false;
    }
    Say();
    return true;
  }

  // The copy's answer when the server cannot be reached and there is a copy; else code
  // with the server's reason.
  template <typename Lookup>
  int FromCopy(int code, Lookup lookup) {
    if (code != DB_ERROR_UNREACHABLE || !copy_.Open(false)) {
      return code;
    }
    Say();
    return lookup(copy_.File());
  }

  // Once per outage.
  void Say() {
    if (!said_) {
      said_ = true;
      setup_.say("server unreachable, using this host's copy from " +
                 host::UtcTime(copy_.Synced(), "an unknown time"));
    }
  }

  ReplicaSetup setup_;
  Replica copy_;
  std::unique_ptr<Store> server_;
  std::vector<PeripheralRecord> rows_;  // the server's last list
  bool down_ = false;
  bool said_ = false;
  int64_t retryAtMs_ = 0;
  std::string downReason_;
};

}  // namespace

int64_t MonotonicMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

int OpenReplicatedStore(ReplicaSetup setup, std::unique_ptr<Store> *out) {
  if (!setup.monotonicMs) {
    setup.monotonicMs = MonotonicMs;
  }
  if (!setup.say) {
    setup.say = Notify;
  }
  auto store = std::make_unique<ReplicatedStore>(std::move(setup));
  const int code = store->Open();
  if (code == DB_OK) {
    *out = std::move(store);
  }
  return code;
}

}  // namespace tandril::peridb
