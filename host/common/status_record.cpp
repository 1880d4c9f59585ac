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

std::optional<uint32_t> LineBits(const PortLines &lines) {
  if (!lines.available) {
    return std::nullopt;
  }
  return (lines.paperOut ? DB_LINE_PAPER_OUT : 0u) | (lines.offline ? DB_LINE_OFFLINE : 0u) |
         (lines.error ? DB_LINE_ERROR : 0u) | (lines.busy ? DB_LINE_BUSY : 0u);
}

PortLines StoredLines(const StatusRecord &record) {
  PortLines lines;
  if ((record.present & DB_STATUS_LINES) == 0) {
    return lines;
  }
  lines.available = true;
  lines.paperOut = (record.lines & DB_LINE_PAPER_OUT) != 0;
  lines.offline = (record.lines & DB_LINE_OFFLINE) != 0;
  lines.error = (record.lines & DB_LINE_ERROR) != 0;
  lines.busy = (record.lines & DB_LINE_BUSY) != 0;
  return lines;
}

StatusRecord WithLines(StatusRecord record, const PortLines &lines) {
  if (const std::optional<uint32_t> bits = LineBits(lines)) {
    record.present |= DB_STATUS_LINES;
    record.lines = *bits;
  }
  return record;
}

}  // namespace tandril::host
