// The PostgreSQL store's tables: telling ours from another program's, creating them on first
// use and bringing older ones up to date, each in one transaction.
#pragma once

#include "pg_connection.h"

namespace tandril::peridb {

// The schema version this release writes (the row in tandril_schema). A later release
// raises it and adds a step to the list in pg_schema.cpp.
inline constexpr int kServerSchemaVersion = 3;

// Makes the tables ready. Tables of these names that are not ours, or a newer schema, give
// DB_ERROR_CORRUPT and nothing is written.
[[nodiscard]] int PrepareServerSchema(PgConnection &connection);

}  // namespace tandril::peridb
