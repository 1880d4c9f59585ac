// A process's start time, as /proc/PID/stat records it.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace tandril::posix {

struct StatFields {
  char state;               // field 3: 'R', 'S', ... 'Z' for a zombie
  std::uint64_t startTime;  // field 22: clock ticks after boot
};

// Fields 3 and 22 of a /proc/PID/stat line. The command name (field 2) is in parentheses
// and may hold spaces and parentheses itself, so fields are counted from the last ')'.
// Nothing when the line does not have them.
[[nodiscard]] std::optional<StatFields> ParseStat(std::string_view line);

enum class StatRead {
  kOk,
  kGone,        // no such process (any more), or only its zombie
  kNoEntry,     // no /proc entry: gone, or hidden from us (/proc mounted with hidepid)
  kUnreadable,  // there, but its stat cannot be read or makes no sense
};

struct StartTime {
  StatRead status;
  std::uint64_t value;  // only when kOk
};

// Reads /proc/<pid>/stat ("self" for pid 0). A zombie has closed its descriptors and
// holds nothing any more: it counts as gone.
[[nodiscard]] StartTime ReadStartTime(std::uint32_t pid);

}  // namespace tandril::posix
