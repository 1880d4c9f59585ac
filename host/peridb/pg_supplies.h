// The PostgreSQL store's supplies and host names. Each records the reason when it fails.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "pg_connection.h"
#include "tandril/peridb_host.h"

namespace tandril::peridb {

[[nodiscard]] int SetServerSupplies(PgConnection &connection, std::string_view host,
                                    PeripheralId id, std::span<const SupplyLevel> levels,
                                    int64_t at);
[[nodiscard]] int GetServerSupplies(PgConnection &connection, PeripheralId id, SupplyLevel *levels,
                                    uint32_t capacity, uint32_t *count, int64_t *at);
[[nodiscard]] int ListServerSupplies(PgConnection &connection, FleetSupply *records,
                                     uint32_t capacity, uint32_t *total);
// Records host's name (replacing the one it had) at `at`.
[[nodiscard]] int RecordServerHostName(PgConnection &connection, std::string_view host,
                                       std::string_view name, int64_t at);
[[nodiscard]] int ListServerHostNames(PgConnection &connection, HostName *records,
                                      uint32_t capacity, uint32_t *total);

}  // namespace tandril::peridb
