// The PostgreSQL store's status history: recording a host's answer, reading one peripheral's
// records and the fleet's newest ones. Each records the reason when it fails.
#pragma once

#include <cstdint>
#include <string_view>

#include "pg_connection.h"
#include "status_text.h"

namespace tandril::peridb {

[[nodiscard]] int RecordServerStatus(PgConnection &connection, std::string_view host,
                                     PeripheralId id, const StoredStatus &status);
[[nodiscard]] int ReadServerHistory(PgConnection &connection, PeripheralId id,
                                    StatusRecord *records, uint32_t capacity, uint32_t *total);
[[nodiscard]] int ListServerFleetStatus(PgConnection &connection, FleetStatus *records,
                                        uint32_t capacity, uint32_t *total);

}  // namespace tandril::peridb
