// A status record as both stores keep it: the fields the record says are present, the others
// zero, so two answers that say the same compare equal column by column.
#pragma once

#include <cstdint>
#include <string_view>

#include "db_text.h"
#include "tandril/peridb_host.h"

namespace tandril::peridb {

inline constexpr uint32_t kStatusFields =
    DB_STATUS_CODE | DB_STATUS_DISPLAY | DB_STATUS_ONLINE | DB_STATUS_LINES;

struct StoredStatus {
  int64_t at = 0;
  uint32_t present = 0;
  uint32_t code = 0;
  uint32_t online = 0;
  uint32_t lines = 0;
  std::string_view display = "";  // never a null text: SQLite would bind that as NULL
  std::string_view heldBy;
};

[[nodiscard]] inline StoredStatus ToStored(const StatusRecord &status) {
  StoredStatus stored;
  stored.at = status.until;
  stored.present = status.present & kStatusFields;
  stored.code = (stored.present & DB_STATUS_CODE) != 0 ? status.code : 0;
  stored.online = (stored.present & DB_STATUS_ONLINE) != 0 && status.online != 0 ? 1 : 0;
  stored.lines = (stored.present & DB_STATUS_LINES) != 0 ? status.lines : 0;
  if ((stored.present & DB_STATUS_DISPLAY) != 0) {
    stored.display = FieldText(status.display);
  }
  stored.heldBy = FieldText(status.heldBy);
  return stored;
}

}  // namespace tandril::peridb
