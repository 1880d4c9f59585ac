// The SQLite store's page counter readings and inventories. Each records the reason when it
// fails.
#pragma once

#include <cstdint>

#include "counter_text.h"
#include "sqlite_queries.h"

namespace tandril::peridb {

[[nodiscard]] int RecordCounter(const SqliteFile &file, PeripheralId id, uint64_t pages,
                                int64_t at);
[[nodiscard]] int ReadCounters(const SqliteFile &file, PeripheralId id, CounterReading *records,
                               uint32_t capacity, uint32_t *total);
[[nodiscard]] int ListCounters(const SqliteFile &file, int64_t since, FleetCounter *records,
                               uint32_t capacity, uint32_t *total);
[[nodiscard]] int SetInventory(const SqliteFile &file, PeripheralId id,
                               const StoredInventory &inventory);
[[nodiscard]] int GetInventory(const SqliteFile &file, PeripheralId id, Inventory *inventory);

}  // namespace tandril::peridb
