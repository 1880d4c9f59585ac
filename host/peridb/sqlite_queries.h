// The SQLite store's queries, on an open connection. Each records the reason when it fails.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "sqlite_sql.h"
#include "store.h"
#include "tandril/peridb_host.h"

namespace tandril::peridb {

// An open file and the path its messages name.
struct SqliteFile {
  sqlite3 *db = nullptr;
  const char *path = "";
};

[[nodiscard]] int AddEntry(const SqliteFile &file, std::string_view name, std::string_view port,
                           std::string_view type, PeripheralId *id);
[[nodiscard]] int CopyField(const SqliteFile &file, PeripheralId id, Field field, char *buffer,
                            uint32_t capacity, uint32_t *written);
[[nodiscard]] int FindRecord(const SqliteFile &file, PeripheralId id, PeripheralRecord *record);
[[nodiscard]] int ListIds(const SqliteFile &file, std::vector<PeripheralNode> &nodes);
[[nodiscard]] int ListRecords(const SqliteFile &file, PeripheralRecord *records, uint32_t capacity,
                              uint32_t *total);
// Registers a row copied from another store, keeping the earlier first-seen time.
[[nodiscard]] int ImportRow(const SqliteFile &file, const PeripheralRecord &row);
[[nodiscard]] int RemoveEntry(const SqliteFile &file, PeripheralId id);

}  // namespace tandril::peridb
