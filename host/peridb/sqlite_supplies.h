// The SQLite store's supplies and host names. Each records the reason when it fails.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "sqlite_queries.h"

namespace tandril::peridb {

[[nodiscard]] int SetSupplies(const SqliteFile &file, PeripheralId id,
                              std::span<const SupplyLevel> levels, int64_t at);
[[nodiscard]] int GetSupplies(const SqliteFile &file, PeripheralId id, SupplyLevel *levels,
                              uint32_t capacity, uint32_t *count, int64_t *at);
[[nodiscard]] int ListSupplies(const SqliteFile &file, FleetSupply *records, uint32_t capacity,
                               uint32_t *total);
// Records host's name (replacing the one it had) at `at`.
[[nodiscard]] int RecordHostName(const SqliteFile &file, std::string_view host,
                                 std::string_view name, int64_t at);
[[nodiscard]] int ListHostNames(const SqliteFile &file, HostName *records, uint32_t capacity,
                                uint32_t *total);

}  // namespace tandril::peridb
