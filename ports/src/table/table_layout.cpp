// The shared table's name and header rules, for the processes that attach to the object and
// for those that only look at it.
#include <stdlib.h>

#include "base/atomic_field.h"
#include "ports/table_layout.h"

namespace tandril::posix {

// All four fields must match exactly, so a table laid out with another version, total size or
// attacher limit is refused instead of being read through the wrong structure.
bool HeaderIsOurs(const SharedTableHeader &header) {
  return LoadField(header.magic) == kSharedTableMagic &&
         LoadField(header.version) == kSharedTableVersion &&
         LoadField(header.size) == kSharedTableSize &&
         LoadField(header.maxAttachers) == kMaxAttachers;
}

bool ValidSharedTableName(std::string_view name) {
  // The length test comes first because front() on an empty view is undefined; "/" alone fails it
  // too.
  if (name.size() < 2 || name.front() != '/') {
    return false;
  }
  const std::string_view rest = name.substr(1);
  // The limit counts the characters after the slash. An embedded NUL would cut the name short once
  // it is passed on as a C string, naming another object.
  return rest.size() <= kSharedTableNameMax && rest.find('/') == std::string_view::npos &&
         rest.find('\0') == std::string_view::npos && rest != "." && rest != "..";
}

LinesRecord EncodeLines(const PortLines &lines, std::uint64_t since) {
  if (!lines.available) {
    return {kLinesNone, 0, since};
  }
  return {kLinesRead, LineWord(lines), since};
}

PortLines DecodeLines(const LinesRecord &record) {
  return record.state == kLinesRead ? LinesOfWord(record.lines) : PortLines{};
}

std::optional<ProbeFacts> DecodeProbe(const ProbeRecord &record) {
  ProbeFacts facts;
  facts.atNs = record.atNs;
  if (record.state == kProbeRefused) {
    // Reasons are a small closed list; anything outside it is damage.
    if (record.reason <= 0 || record.reason > 32 || record.error < 0) {
      return std::nullopt;
    }
    facts.reason = record.reason;
    facts.error = record.error;
    return facts;
  }
  // The length has to be bounded before the assign below, which copies that many bytes out of the
  // record. A failed id must also carry no length.
  if (record.state != kProbeAnswered || record.idOk > 1 || record.idLength > kDeviceIdCapacity ||
      (record.idOk == 0 && record.idLength != 0)) {
    return std::nullopt;
  }
  facts.opened = true;
  facts.idOk = record.idOk == 1;
  facts.deviceId.assign(record.deviceId, record.idLength);
  return facts;
}

std::optional<std::string> SharedTableName() {
  const char *name = secure_getenv("TANDRIL_SHM_NAME");
  if (name == nullptr || name[0] == '\0') {
    return std::string(kDefaultSharedTableName);
  }
  if (!ValidSharedTableName(name)) {
    // A malformed override gives nothing rather than the default, so a mistyped name cannot
    // silently lead to another table.
    return std::nullopt;
  }
  return std::string(name);
}

}  // namespace tandril::posix
