// SQLite's failures as the host's result codes and one line of text.
#pragma once

struct sqlite3;

namespace tandril::peridb {

// Records a failed SQLite step on path as "<what> <path>: <reason>" and returns the host
// result code for it: corrupt or foreign file, cannot open, or a failed read or write.
[[nodiscard]] int FailSqlite(int sqliteResult, sqlite3 *db, const char *what, const char *path);

}  // namespace tandril::peridb
