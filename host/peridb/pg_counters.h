// The PostgreSQL store's page counter readings and inventories. Each records the reason when
// it fails.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "counter_text.h"
#include "pg_connection.h"

namespace tandril::peridb {

[[nodiscard]] int RecordServerCounter(PgConnection &connection, std::string_view host,
                                      PeripheralId id, uint64_t pages, int64_t at);
// Stores readings (newest first) as they are when this host's peripheral id has none on the
// server; *stored says whether it did.
[[nodiscard]] int ImportServerCounters(PgConnection &connection, std::string_view host,
                                       PeripheralId id, std::span<const CounterReading> readings,
                                       bool *stored);
[[nodiscard]] int ReadServerCounters(PgConnection &connection, PeripheralId id,
                                     CounterReading *records, uint32_t capacity, uint32_t *total);
[[nodiscard]] int ListServerCounters(PgConnection &connection, int64_t since, FleetCounter *records,
                                     uint32_t capacity, uint32_t *total);
[[nodiscard]] int SetServerInventory(PgConnection &connection, std::string_view host,
                                     PeripheralId id, const StoredInventory &inventory);
[[nodiscard]] int GetServerInventory(PgConnection &connection, PeripheralId id,
                                     Inventory *inventory);

}  // namespace tandril::peridb
