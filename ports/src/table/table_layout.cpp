// The shared table's name and header rules, for the processes that attach to the object and
// for those that only look at it.
#include <stdlib.h>

#include "base/atomic_field.h"
#include "ports/table_layout.h"

namespace tandril::posix {

bool HeaderIsOurs(const SharedTableHeader &header) {
  return LoadField(header.magic) == kSharedTableMagic &&
         LoadField(header.version) == kSharedTableVersion &&
         LoadField(header.size) == kSharedTableSize &&
         LoadField(header.maxAttachers) == kMaxAttachers;
}

bool ValidSharedTableName(std::string_view name) {
  if (name.size() < 2 || name.front() != '/') {
    return false;
  }
  const std::string_view rest = name.substr(1);
  return rest.size() <= kSharedTableNameMax && rest.find('/') == std::string_view::npos &&
         rest.find('\0') == std::string_view::npos && rest != "." && rest != "..";
}

LinesRecord EncodeLines(const PortLines &lines, std::uint64_t since) {
  if (!lines.available) {
    return {kLinesNone, 0, since};
  }
  const std::uint32_t bits = (lines.paperOut ? kLinePaperOut : 0) |
                             (lines.offline ? kLineOffline : 0) | (lines.error ? kLineError : 0) |
                             (lines.busy ? kLineBusy : 0);
  return {kLinesRead, bits, since};
}

PortLines DecodeLines(const LinesRecord &record) {
  constexpr std::uint32_t kKnown = kLinePaperOut | kLineOffline | kLineError | kLineBusy;
  PortLines lines;
  if (record.state != kLinesRead || (record.lines & ~kKnown) != 0) {
    return lines;
  }
  lines.available = true;
  lines.paperOut = (record.lines & kLinePaperOut) != 0;
  lines.offline = (record.lines & kLineOffline) != 0;
  lines.error = (record.lines & kLineError) != 0;
  lines.busy = (record.lines & kLineBusy) != 0;
  return lines;
}

std::optional<std::string> SharedTableName() {
  const char *name = secure_getenv("TANDRIL_SHM_NAME");
  if (name == nullptr || name[0] == '\0') {
    return std::string(kDefaultSharedTableName);
  }
  if (!ValidSharedTableName(name)) {
    return std::nullopt;
  }
  return std::string(name);
}

}  // namespace tandril::posix
