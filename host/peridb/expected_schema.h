// The columns a store's schema must have for the queries to work, as each store checks its
// tables on opening: each store lists its own, with the type names its engine reports.
#pragma once

#include <span>

#include "db_error.h"
#include "tandril/peridb_host.h"

namespace tandril::peridb {

struct ExpectedColumn {
  const char *name;
  const char *type;
};

struct ExpectedTable {
  const char *name;
  std::span<const ExpectedColumn> columns;
};

// The failures of the check, in the same words for every store; `where` names the store.
[[nodiscard]] inline int ColumnMissing(const char *where, const ExpectedTable &table,
                                       const ExpectedColumn &column) {
  return Fail(DB_ERROR_CORRUPT, "%s: column %s.%s is missing: changed outside; left unchanged",
              where, table.name, column.name);
}

[[nodiscard]] inline int ColumnOfOtherType(const char *where, const ExpectedTable &table,
                                           const ExpectedColumn &column) {
  return Fail(DB_ERROR_CORRUPT,
              "%s: column %s.%s is not of type %s: changed outside; left unchanged", where,
              table.name, column.name, column.type);
}

}  // namespace tandril::peridb
