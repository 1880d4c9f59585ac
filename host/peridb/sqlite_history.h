// The SQLite store's status history: recording an answer, reading one peripheral's records
// and the fleet's newest ones. Each records the reason when it fails.
#pragma once

#include <cstdint>

#include "sqlite_queries.h"
#include "status_text.h"

namespace tandril::peridb {

[[nodiscard]] int RecordStatus(const SqliteFile &file, PeripheralId id, const StoredStatus &status);
[[nodiscard]] int ReadHistory(const SqliteFile &file, PeripheralId id, StatusRecord *records,
                              uint32_t capacity, uint32_t *total);
// Every row of the file with its newest record, under host.
[[nodiscard]] int ListWithStatus(const SqliteFile &file, std::string_view host,
                                 FleetStatus *records, uint32_t capacity, uint32_t *total);

}  // namespace tandril::peridb
