// Where the peripherals are kept: a SQLite file of this host's own, or a PostgreSQL database
// a fleet of hosts shares. The session opens one store per process and makes every call on
// it under its lock; the calls below have the same contract on both stores. Each records the
// reason when it fails and returns a DB_* code.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tandril/peridb.h"
#include "tandril/peridb_host.h"

namespace tandril::peridb {

// Texts longer than this are refused by AddEntry (the module's are at most 127 bytes).
inline constexpr uint32_t kMaxStoredText = 1024;

// A stored identifier the calls can hand out: 32 bits and never 0.
[[nodiscard]] inline constexpr bool IsValidId(int64_t value) {
  return value >= 1 && value <= 0xFFFFFFFFll;
}

enum class Field { kName, kPort, kType };

class Store {
 public:
  virtual ~Store() = default;

  // False when the store no longer answers for its location (the file at the path was
  // replaced, the server connection is lost) and must be opened again before use.
  [[nodiscard]] virtual bool StillUsable() = 0;

  // How long a call waits for another writer's lock before it gives up.
  virtual void SetBusyTimeout(uint32_t milliseconds) = 0;

  // Drops the store without closing it: in a forked child, the connection is the parent's.
  virtual void Abandon() = 0;

  // Registers (name, port, type) for this host, or marks it seen now when it is registered
  // already. DB_OK with *id set, or the failure; nothing is changed on failure.
  [[nodiscard]] virtual int AddEntry(std::string_view name, std::string_view port,
                                     std::string_view type, PeripheralId *id) = 0;

  // Copies one text of this host's peripheral into buffer (capacity > 0), cut to fit, and
  // sets *written to the bytes written including the NUL. DB_ERROR_NOT_FOUND for an unknown
  // identifier; on any failure the buffer is left as it was.
  [[nodiscard]] virtual int CopyField(PeripheralId id, Field field, char *buffer, uint32_t capacity,
                                      uint32_t *written) = 0;

  [[nodiscard]] virtual int FindRecord(PeripheralId id, PeripheralRecord *record) = 0;

  // Appends this host's identifiers in order. May throw std::bad_alloc.
  [[nodiscard]] virtual int ListIds(std::vector<PeripheralNode> &nodes) = 0;

  // Copies the first capacity of this host's rows in identifier order and counts them all.
  [[nodiscard]] virtual int ListRecords(PeripheralRecord *records, uint32_t capacity,
                                        uint32_t *total) = 0;

  // The same for every host's rows (a SQLite file holds only this host's).
  [[nodiscard]] virtual int ListFleet(FleetRecord *records, uint32_t capacity, uint32_t *total) = 0;

  // Stores a row copied from another store: registered when new, else first seen becomes
  // the earlier and last seen the later of the two. A SQLite file takes only this host's
  // (DB_ERROR_OTHER_HOST for another's).
  [[nodiscard]] virtual int Import(const FleetRecord &row) = 0;

  [[nodiscard]] virtual int RemoveEntry(PeripheralId id) = 0;

  // Records an answer from this host's peripheral id at status.until (already set), merging
  // it into the newest record when it says the same, and trims the history to its bounds.
  [[nodiscard]] virtual int RecordStatus(PeripheralId id, const StatusRecord &status) = 0;

  // A peripheral's records, newest first (any host's); copies the first capacity, counts all.
  [[nodiscard]] virtual int History(PeripheralId id, StatusRecord *records, uint32_t capacity,
                                    uint32_t *total) = 0;

  // ListFleet's rows, each with its newest record.
  [[nodiscard]] virtual int ListFleetStatus(FleetStatus *records, uint32_t capacity,
                                            uint32_t *total) = 0;

  // Records that this host's peripheral id counted pages at `at` (already set): the newest
  // reading extended, or a new one added or marked as a reset; trimmed to the bounds.
  [[nodiscard]] virtual int RecordCounter(PeripheralId id, uint64_t pages, int64_t at) = 0;
  // A peripheral's readings, newest first (any host's); copies the first capacity, counts all.
  [[nodiscard]] virtual int CounterHistory(PeripheralId id, CounterReading *records,
                                           uint32_t capacity, uint32_t *total) = 0;
  // Every peripheral with a reading, its newest one and what readings since `since` added.
  [[nodiscard]] virtual int ListFleetCounters(int64_t since, FleetCounter *records,
                                              uint32_t capacity, uint32_t *total) = 0;
  // Replaces this host's peripheral id's inventory (inventory.at already set).
  [[nodiscard]] virtual int SetInventory(PeripheralId id, const Inventory &inventory) = 0;
  // Any host's peripheral's inventory; DB_ERROR_NOT_FOUND when none was kept.
  [[nodiscard]] virtual int GetInventory(PeripheralId id, Inventory *inventory) = 0;
  // Replaces this host's peripheral id's supplies (already checked: at most
  // DB_SUPPLIES_MAX, each index once, printable descriptions), read at `at`.
  [[nodiscard]] virtual int SetSupplies(PeripheralId id, std::span<const SupplyLevel> levels,
                                        int64_t at) = 0;
  // Any host's peripheral's supplies: copies the first capacity, counts all (at most
  // DB_SUPPLIES_MAX); DB_ERROR_NOT_FOUND when none were set.
  [[nodiscard]] virtual int GetSupplies(PeripheralId id, SupplyLevel *levels, uint32_t capacity,
                                        uint32_t *count, int64_t *at) = 0;
  // Every host's supplies, by peripheral and position; copies the first capacity, counts all.
  [[nodiscard]] virtual int ListFleetSupplies(FleetSupply *records, uint32_t capacity,
                                              uint32_t *total) = 0;
  // Every host's recorded name, by host; copies the first capacity, counts all.
  [[nodiscard]] virtual int ListHostNames(HostName *records, uint32_t capacity,
                                          uint32_t *total) = 0;
  // Stores readings copied from another store (newest first, already checked) as they are,
  // marks and added pages kept, when this host's peripheral id has none here; *stored says
  // whether it did. Trimmed to the bounds.
  [[nodiscard]] virtual int ImportCounters(PeripheralId id,
                                           std::span<const CounterReading> readings,
                                           bool *stored) = 0;
  // Records name (already checked) as this host's, as it was at `at`.
  [[nodiscard]] virtual int ImportHostName(std::string_view name, int64_t at) = 0;
};

struct StoreOptions {
  uint32_t busyTimeoutMs = 0;
  const char *shownLocation = "";  // the location as messages show it (no password)
  const char *hostId = "";
  // The name this host's rows had before hostId (the raw machine ID), or "": a server's rows
  // under it are moved to hostId when the store opens.
  const char *legacyHostId = "";
  // The name this host gives itself, recorded at its first registration; "" records none.
  const char *hostName = "";
};

[[nodiscard]] int OpenSqliteStore(const char *path, const StoreOptions &options,
                                  std::unique_ptr<Store> *out);
[[nodiscard]] int OpenServerStore(const char *location, const StoreOptions &options,
                                  std::unique_ptr<Store> *out);

}  // namespace tandril::peridb
