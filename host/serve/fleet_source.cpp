#include "serve/fleet_source.h"

#include <cstdio>
#include <ctime>

namespace tandril::serve {
namespace {

// The database may grow between counting and copying: a few tries, each with room to spare.
constexpr int kReadTries = 3;
constexpr uint32_t kSpareRows = 64;

void Report(const char *what) {
  std::fprintf(stderr, "tandril serve: cannot %s: %s\n", what, DBLastError());
}

std::shared_ptr<const Snapshot> ReadFleet() {
  auto snapshot = std::make_shared<Snapshot>();
  uint32_t total = 0;
  if (DBListFleetStatus(nullptr, 0, &total) != DB_OK) {
    Report("read the fleet");
    return nullptr;
  }
  for (int attempt = 0; attempt < kReadTries; ++attempt) {
    snapshot->rows.resize(total + kSpareRows);
    const uint32_t capacity = static_cast<uint32_t>(snapshot->rows.size());
    if (DBListFleetStatus(snapshot->rows.data(), capacity, &total) != DB_OK) {
      Report("read the fleet");
      return nullptr;
    }
    if (total <= capacity) {
      snapshot->rows.resize(total);
      snapshot->rows.shrink_to_fit();
      snapshot->readAt = static_cast<int64_t>(std::time(nullptr));
      return snapshot;
    }
  }
  std::fprintf(stderr, "tandril serve: cannot read the fleet: it grew while being read\n");
  return nullptr;
}

class DatabaseFleet final : public FleetSource {
 public:
  DatabaseFleet()
      : cache_(
            ReadFleet, [] { return std::chrono::steady_clock::now(); }, kSnapshotMaxAge) {}

  std::shared_ptr<const Snapshot> Fleet() override { return cache_.Get(); }

  bool History(PeripheralId id, std::vector<StatusRecord> *records) override {
    records->assign(DB_HISTORY_MAX_RECORDS, StatusRecord{});
    for (int attempt = 0; attempt < kReadTries; ++attempt) {
      uint32_t total = 0;
      const uint32_t capacity = static_cast<uint32_t>(records->size());
      if (DBStatusHistory(id, records->data(), capacity, &total) != DB_OK) {
        Report("read a status history");
        return false;
      }
      if (total <= capacity) {
        records->resize(total);
        return true;
      }
      records->resize(total + kSpareRows);
    }
    return false;
  }

  int64_t Now() override { return static_cast<int64_t>(std::time(nullptr)); }

 private:
  SnapshotCache cache_;
};

}  // namespace

SnapshotCache::SnapshotCache(Reader reader, SteadyNow now, std::chrono::milliseconds maxAge)
    : reader_(std::move(reader)), now_(std::move(now)), maxAge_(maxAge) {}

std::shared_ptr<const Snapshot> SnapshotCache::Get() {
  std::lock_guard<std::mutex> hold(mutex_);
  const auto now = now_();
  if (!read_ || now - readAt_ >= maxAge_ || now < readAt_) {
    last_ = reader_();
    readAt_ = now;
    read_ = true;
  }
  return last_;
}

std::unique_ptr<FleetSource> DatabaseSource() {
  return std::make_unique<DatabaseFleet>();
}

}  // namespace tandril::serve
