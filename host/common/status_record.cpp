#include "common/status_record.h"

#include <algorithm>
#include <cstring>

namespace tandril::host {
namespace {

template <size_t N>
void Copy(std::string_view text, char (&field)[N]) {
  const size_t length = std::min(text.size(), N - 1);
  std::memcpy(field, text.data(), length);
  field[length] = '\0';
}

}  // namespace

StatusRecord StatusRecordFrom(const PjlStatus &status, std::string_view heldBy, int64_t at) {
  StatusRecord record{};
  record.until = at;
  if (status.code) {
    record.present |= DB_STATUS_CODE;
    record.code = *status.code;
  }
  if (status.display) {
    record.present |= DB_STATUS_DISPLAY;
    Copy(*status.display, record.display);
  }
  if (status.online) {
    record.present |= DB_STATUS_ONLINE;
    record.online = *status.online ? 1 : 0;
  }
  Copy(heldBy, record.heldBy);
  return record;
}

}  // namespace tandril::host
