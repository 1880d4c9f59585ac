/*
 * Packs a printer's status and port lines into the database's fixed-size record, and reads the
 * lines back. Bits in `present` mark which optional values were known, which tells a real zero
 * from a missing one.
 */
#include "common/status_record.h"

#include <algorithm>
#include <cstring>

namespace tandril::host {
namespace {

// Cuts by bytes and keeps room for the terminator: "abcdef" in a 4-byte field becomes "abc".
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
  // heldBy sets no bit; an empty one is simply stored as an empty string.
  Copy(heldBy, record.heldBy);
  return record;
}

// The database stores the lines in the one word the port table uses.
static_assert(DB_LINE_PAPER_OUT == kLinePaperOut && DB_LINE_OFFLINE == kLineOffline &&
              DB_LINE_ERROR == kLineError && DB_LINE_BUSY == kLineBusy);

std::optional<uint32_t> LineBits(const PortLines &lines) {
  if (!lines.available) {
    return std::nullopt;
  }
  return LineWord(lines);
}

PortLines StoredLines(const StatusRecord &record) {
  if ((record.present & DB_STATUS_LINES) == 0) {
    return PortLines{};
  }
  // Bits the database does not define are ignored, as they always were here.
  return LinesOfWord(record.lines & kKnownLines);
}

// Unavailable lines leave the record as it was, including any lines it already holds.
StatusRecord WithLines(StatusRecord record, const PortLines &lines) {
  if (const std::optional<uint32_t> bits = LineBits(lines)) {
    record.present |= DB_STATUS_LINES;
    record.lines = *bits;
  }
  return record;
}

}  // namespace tandril::host
