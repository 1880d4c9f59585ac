// The PostgreSQL store's page counter readings and inventories. Each records the reason when
// it fails.
#pragma once

#include <cstdint>
#include <string_view>

#include "counter_text.h"
#include "pg_connection.h"

namespace tandril::peridb {

[[nodiscard]] int RecordServerCounter(PgConnection &connection, std::string_view host,
                                      PeripheralId id, uint64_t pages, int64_t at);
[[nodiscard]] int ReadServerCounters(PgConnection &connection, PeripheralId id,
                                     CounterReading *records, uint32_t capacity, uint32_t *total);
[[nodiscard]] int ListServerCounters(PgConnection &connection, int64_t since, FleetCounter *records,
                                     uint32_t capacity, uint32_t *total);
[[nodiscard]] int SetServerInventory(PgConnection &connection, std::string_view host,
                                     PeripheralId id, const StoredInventory &inventory);
[[nodiscard]] int GetServerInventory(PgConnection &connection, PeripheralId id,
                                     Inventory *inventory);

}  // namespace tandril::peridb
