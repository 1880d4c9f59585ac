// The SQLite store's queries, on an open connection. Each records the reason when it fails.
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "sqlite_error.h"
#include "sqlite_sql.h"
#include "store.h"
#include "tandril/peridb_host.h"

namespace tandril::peridb {

// An open file and the path its messages name.
struct SqliteFile {
  sqlite3 *db = nullptr;
  const char *path = "";
};

// Steps `statement` (prepared and bound; `result` says whether that worked) to its end: each
// row, up to `capacity`, into records[i], zeroed, then filled by fill(statement, records[i]).
// *total: every row, however many fit; one statement reads one snapshot, so the two agree.
template <typename Record, typename Fill>
[[nodiscard]] int ReadRows(const SqliteFile &file, sqlite3_stmt *statement, int result,
                           Record *records, uint32_t capacity, uint32_t *total, Fill fill) {
  uint32_t count = 0;
  while (result == SQLITE_OK && (result = sqlite3_step(statement)) == SQLITE_ROW) {
    if (count < capacity) {
      std::memset(&records[count], 0, sizeof records[count]);
      fill(statement, records[count]);
    }
    ++count;
    result = SQLITE_OK;
  }
  if (result != SQLITE_DONE) {
    return FailSqlite(result, file.db, "cannot read", file.path);
  }
  *total = count;
  return DB_OK;
}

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
