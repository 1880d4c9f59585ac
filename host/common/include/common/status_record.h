// A printer's PJL status answer as the database's history keeps it.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "base/port_lines.h"
#include "common/pjl_status.h"
#include "tandril/peridb_host.h"

namespace tandril::host {

// The answer's fields that were there (a display text longer than the record's field is cut),
// heldBy naming the program that had the port ("tandril status", "cups job 12"), at `at`
// seconds since the epoch (0: when it is recorded).
[[nodiscard]] StatusRecord StatusRecordFrom(const PjlStatus &status, std::string_view heldBy,
                                            int64_t at = 0);

// The port's status lines as a record keeps them (DB_LINE_*); nothing when the port gave none.
[[nodiscard]] std::optional<uint32_t> LineBits(const PortLines &lines);

// The lines a record keeps, as a port gives them: not available when the record has none.
[[nodiscard]] PortLines StoredLines(const StatusRecord &record);

// `record` with the port's status lines added (DB_STATUS_LINES), when the port gave them.
// A printer without PJL is recorded this way from an empty PjlStatus.
[[nodiscard]] StatusRecord WithLines(StatusRecord record, const PortLines &lines);

}  // namespace tandril::host
