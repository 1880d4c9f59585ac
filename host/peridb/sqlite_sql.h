// Owning handles for SQLite connections and statements, and the few helpers every query
// uses. SQL texts are constants; every value from outside goes in through a bound parameter.
#pragma once

#include <sqlite3.h>

#include <memory>
#include <string_view>

namespace tandril::peridb {

struct ConnectionCloser {
  void operator()(sqlite3 *db) const { sqlite3_close_v2(db); }
};
using Connection = std::unique_ptr<sqlite3, ConnectionCloser>;

struct StatementFinalizer {
  void operator()(sqlite3_stmt *statement) const { sqlite3_finalize(statement); }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementFinalizer>;

// Prepares sql; on failure returns null and sets *result.
[[nodiscard]] inline Statement Prepare(sqlite3 *db, std::string_view sql, int *result) {
  sqlite3_stmt *raw = nullptr;
  *result = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &raw, nullptr);
  return Statement(raw);
}

// The texts bound are only read while the statement runs, so SQLite need not copy them.
[[nodiscard]] inline int BindText(sqlite3_stmt *statement, int index, std::string_view text) {
  return sqlite3_bind_text(statement, index, text.data(), static_cast<int>(text.size()),
                           SQLITE_STATIC);
}

// A text column as bytes (empty for NULL); valid until the statement steps or ends.
[[nodiscard]] inline std::string_view ColumnText(sqlite3_stmt *statement, int column) {
  const unsigned char *text = sqlite3_column_text(statement, column);
  if (text == nullptr) {
    return {};
  }
  return {reinterpret_cast<const char *>(text),
          static_cast<size_t>(sqlite3_column_bytes(statement, column))};
}

// Runs a statement without results (BEGIN, COMMIT, ...).
[[nodiscard]] inline int Execute(sqlite3 *db, const char *sql) {
  return sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
}

}  // namespace tandril::peridb
