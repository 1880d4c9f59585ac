// The host's calls for page counters and inventories: recording what a printer counted and
// said of itself, reading it back. None of them throws.
#include <ctime>
#include <span>

#include "db_error.h"
#include "db_session.h"
#include "tandril/peridb_host.h"

using namespace tandril::peridb;

namespace {

// A time of 0 means the caller gave none, and the current time in seconds takes its place.
int64_t NowIfZero(int64_t at) {
  return at == 0 ? static_cast<int64_t>(std::time(nullptr)) : at;
}

}  // namespace

extern "C" {

int DBRecordCounter(PeripheralId id, uint64_t pages, int64_t at) {
  if (pages > DB_COUNTER_MAX) {
    return Fail(DB_ERROR_ARGUMENT, "cannot record a page count of %llu: not a page counter",
                static_cast<unsigned long long>(pages));
  }
  return OnStore("record a page count",
                 [&](Store &store) { return store.RecordCounter(id, pages, NowIfZero(at)); });
}

// Checks the whole batch before the store is reached, so one bad reading refuses them all. *stored
// is zeroed first and thus reads 0 after any failure.
int DBImportCounters(PeripheralId id, const CounterReading *readings, uint32_t count,
                     uint32_t *stored) {
  if (stored != nullptr) {
    *stored = 0;
  }
  if (readings == nullptr && count > 0) {
    return Fail(DB_ERROR_ARGUMENT, "cannot copy page counts: none given for a count of %u", count);
  }
  if (count > DB_COUNTERS_MAX_READINGS) {
    return Fail(DB_ERROR_ARGUMENT, "cannot copy %u page counts: at most %d are kept", count,
                DB_COUNTERS_MAX_READINGS);
  }
  for (uint32_t i = 0; i < count; ++i) {
    const CounterReading &r = readings[i];
    // A reading cannot add more than its own count (pages 100 with added 120 is refused), nor end
    // before it starts, though since may equal until. DB_COUNTER_RESET is the one flag let
    // through.
    if (r.pages > DB_COUNTER_MAX || r.added > r.pages || r.since > r.until ||
        (r.flags & ~DB_COUNTER_RESET) != 0) {
      return Fail(DB_ERROR_ARGUMENT,
                  "cannot copy page counts: reading %u (%llu pages) is not one a counter gives", i,
                  static_cast<unsigned long long>(r.pages));
    }
  }
  return OnStore("copy page counts", [&](Store &store) {
    bool kept = false;
    const int code =
        store.ImportCounters(id, std::span<const CounterReading>(readings, count), &kept);
    // *stored is a yes or no, 1 when the store kept the batch, and not the number of readings.
    if (code == DB_OK && stored != nullptr) {
      *stored = kept ? 1 : 0;
    }
    return code;
  });
}

// A null records with a capacity of 0 passes the check, so a caller can ask for the total alone.
// The store counts into a local, and *total is set only on DB_OK; after a failure it stays 0.
int DBCounterHistory(PeripheralId id, CounterReading *records, uint32_t capacity, uint32_t *total) {
  if (total != nullptr) {
    *total = 0;
  }
  if (records == nullptr && capacity > 0) {
    return Fail(DB_ERROR_ARGUMENT, "cannot read page counts: no room for the readings given");
  }
  return OnStore("read page counts", [&](Store &store) {
    uint32_t count = 0;
    const int code = store.CounterHistory(id, records, capacity, &count);
    if (code == DB_OK && total != nullptr) {
      *total = count;
    }
    return code;
  });
}

// Follows the same rules for records and total as DBCounterHistory. Here since goes to the store
// as given: a 0 is not turned into the current time.
int DBListFleetCounters(int64_t since, FleetCounter *records, uint32_t capacity, uint32_t *total) {
  if (total != nullptr) {
    *total = 0;
  }
  if (records == nullptr && capacity > 0) {
    return Fail(DB_ERROR_ARGUMENT, "cannot list page counts: no room for the rows given");
  }
  return OnStore("list page counts", [&](Store &store) {
    uint32_t count = 0;
    const int code = store.ListFleetCounters(since, records, capacity, &count);
    if (code == DB_OK && total != nullptr) {
      *total = count;
    }
    return code;
  });
}

int DBSetInventory(PeripheralId id, const Inventory *inventory) {
  if (inventory == nullptr) {
    return Fail(DB_ERROR_ARGUMENT, "cannot record an inventory: none given");
  }
  // The caller's inventory is const, so the time is filled in on a copy, and the caller does not
  // see the time that was recorded.
  Inventory at = *inventory;
  at.at = NowIfZero(at.at);
  return OnStore("record an inventory", [&](Store &store) { return store.SetInventory(id, at); });
}

int DBGetInventory(PeripheralId id, Inventory *inventory) {
  if (inventory == nullptr) {
    return Fail(DB_ERROR_ARGUMENT, "cannot read an inventory: no room given");
  }
  return OnStore("read an inventory",
                 [&](Store &store) { return store.GetInventory(id, inventory); });
}

}  // extern "C"
