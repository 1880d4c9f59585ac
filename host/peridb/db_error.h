// The last failure of the calling thread, as a result code and one line of text for the
// host's error messages. Kept in a fixed thread-local buffer: recording a failure never
// allocates, so it works when memory has run out.
#pragma once

#include <cstdint>

struct sqlite3;

namespace tandril::peridb {

inline constexpr uint32_t kErrorTextSize = 512;

// Records the reason (printf-style) and returns code, so failures read `return Fail(...)`.
[[nodiscard]] int Fail(int code, const char *format, ...) __attribute__((format(printf, 2, 3)));

// Records a failed SQLite step on path as "<what> <path>: <reason>" and returns the host
// result code for it: corrupt or foreign file, cannot open, or a failed read or write.
[[nodiscard]] int FailSqlite(int sqliteResult, sqlite3 *db, const char *what, const char *path);

// The host result code for an SQLite result (DB_OK for SQLITE_OK, SQLITE_ROW, SQLITE_DONE).
[[nodiscard]] int HostCode(int sqliteResult);

const char *LastError();

}  // namespace tandril::peridb
