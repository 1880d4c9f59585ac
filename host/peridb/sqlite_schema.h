// Opening a database file: telling ours from foreign or damaged files, creating the schema
// in a new file and bringing an older one up to date.
#pragma once

#include <cstdint>

#include "sqlite_sql.h"

namespace tandril::peridb {

// Marks the file as ours in its header (PRAGMA application_id): "TPDB".
inline constexpr int32_t kApplicationId = 0x54504442;
// PRAGMA user_version of the schema this release writes. A later release raises it and adds
// a step to the list in sqlite_schema.cpp.
inline constexpr int32_t kSchemaVersion = 4;

// Opens path (creating the file when missing) and makes it ready: WAL when the file can be
// written, the busy timeout, the schema. A file that is not ours (not SQLite, damaged, another
// program's database, or a newer schema) gives DB_ERROR_CORRUPT and is not written to. A file
// that cannot be written is opened for reading when it already holds our schema.
[[nodiscard]] int OpenDatabase(const char *path, uint32_t busyTimeoutMs, Connection *out);

// Whether every table the queries use is there and its text in the schema is the very
// statement this release's steps make it with (so its columns are the expected ones).
// False for a table made or altered otherwise, which the open then checks column by column.
[[nodiscard]] bool TablesAsMade(sqlite3 *db);

}  // namespace tandril::peridb
