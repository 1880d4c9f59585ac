// A process's start time, as /proc/PID/stat records it.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace tandril::posix {

// Field 22 (starttime, clock ticks after boot) of a /proc/PID/stat line. The command name
// (field 2) is in parentheses and may hold spaces and parentheses itself, so fields are
// counted from the last ')'. Nothing when the line does not have the field.
[[nodiscard]] std::optional<std::uint64_t> StartTimeFromStat(std::string_view line);

enum class StatRead {
  kOk,
  kGone,        // no such process (any more)
  kUnreadable,  // there, but its stat cannot be read or makes no sense
};

struct StartTime {
  StatRead status;
  std::uint64_t value;  // only when kOk
};

// Reads /proc/<pid>/stat ("self" for pid 0).
[[nodiscard]] StartTime ReadStartTime(std::uint32_t pid);

}  // namespace tandril::posix
