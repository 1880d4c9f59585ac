// A printer's PJL status answer as the database's history keeps it.
#pragma once

#include <cstdint>
#include <string_view>

#include "common/pjl_status.h"
#include "tandril/peridb_host.h"

namespace tandril::host {

// The answer's fields that were there (a display text longer than the record's field is cut),
// heldBy naming the program that had the port ("tandril status", "cups job 12"), at `at`
// seconds since the epoch (0: when it is recorded).
[[nodiscard]] StatusRecord StatusRecordFrom(const PjlStatus &status, std::string_view heldBy,
                                            int64_t at = 0);

}  // namespace tandril::host
