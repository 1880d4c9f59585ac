// The SQLite store's page counter readings and inventories. Each records the reason when it
// fails.
#pragma once

#include <cstdint>
#include <span>

#include "counter_text.h"
#include "sqlite_queries.h"

namespace tandril::peridb {

[[nodiscard]] int RecordCounter(const SqliteFile &file, PeripheralId id, uint64_t pages,
                                int64_t at);
// Stores readings (newest first, as ReadCounters gives them) as they are, with their marks
// and added pages, when this file has none for peripheral id; *stored says whether it did.
[[nodiscard]] int ImportCounters(const SqliteFile &file, PeripheralId id,
                                 std::span<const CounterReading> readings, bool *stored);
[[nodiscard]] int ReadCounters(const SqliteFile &file, PeripheralId id, CounterReading *records,
                               uint32_t capacity, uint32_t *total);
[[nodiscard]] int ListCounters(const SqliteFile &file, int64_t since, FleetCounter *records,
                               uint32_t capacity, uint32_t *total);
[[nodiscard]] int SetInventory(const SqliteFile &file, PeripheralId id,
                               const StoredInventory &inventory);
[[nodiscard]] int GetInventory(const SqliteFile &file, PeripheralId id, Inventory *inventory);

}  // namespace tandril::peridb
