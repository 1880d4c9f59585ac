// The PostgreSQL store's tables: telling ours from another program's, creating them on first
// use and bringing older ones up to date, each in one transaction.
#pragma once

#include <string_view>

#include "pg_connection.h"

namespace tandril::peridb {

// The schema version this release writes (the row in tandril_schema). A later release
// raises it and adds a step to the list in pg_schema.cpp.
inline constexpr int kServerSchemaVersion = 4;

// Makes the tables ready. Tables of these names that are not ours, or a newer schema, give
// DB_ERROR_CORRUPT and nothing is written. With a legacyHost (this host's name before host,
// see LegacyHostId), the rows under it become host's: within the set-up transaction when
// the tables are upgraded, and at each later opening for the hosts that did not upgrade
// them (one statement that finds nothing once done).
[[nodiscard]] int PrepareServerSchema(PgConnection &connection, std::string_view host,
                                      std::string_view legacyHost);

}  // namespace tandril::peridb
