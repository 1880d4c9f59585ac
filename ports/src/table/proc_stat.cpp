/*
 * Reads a process's start time from /proc, which together with the pid tells a process from a
 * later one given the same number. ReadStartTime fetches the text and sorts failures into gone, no
 * entry and unreadable; ParseStat picks the two fields out of it.
 */
#include "table/proc_stat.h"

#include <fcntl.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>

#include "base/unique_fd.h"
#include "ports/errno_map.h"

namespace tandril::posix {
namespace {

// Fields after the command name start at field 3 (state).
constexpr int kFirstFieldAfterName = 3;
constexpr int kStateField = 3;
constexpr int kStartTimeField = 22;
// A longer line is cut at this size, which does no harm as long as field 22 lies within it.
constexpr std::size_t kStatMaxBytes = 1024;

}  // namespace

std::optional<StatFields> ParseStat(std::string_view line) {
  const std::size_t close = line.rfind(')');
  if (close == std::string_view::npos) {
    return std::nullopt;
  }
  StatFields fields{};
  std::string_view rest = line.substr(close + 1);
  // The loop has no bound of its own: it ends at field 22, or earlier when the text runs out or a
  // field makes no sense.
  for (int field = kFirstFieldAfterName;; ++field) {
    const std::size_t begin = rest.find_first_not_of(' ');
    if (begin == std::string_view::npos) {
      return std::nullopt;
    }
    rest.remove_prefix(begin);
    // The last field has no space after it; find then gives npos, and min turns that into the rest
    // of the text.
    const std::size_t end = std::min(rest.find(' '), rest.size());
    if (field == kStateField) {
      if (end != 1) {
        return std::nullopt;
      }
      fields.state = rest[0];
    }
    if (field == kStartTimeField) {
      std::uint64_t value = 0;
      const char *last = rest.data() + end;
      const auto [ptr, ec] = std::from_chars(rest.data(), last, value);
      // The digits must fill the field; only a newline may follow them, so "123\n" passes and
      // "12x" does not.
      if (ec != std::errc{} || (ptr != last && *ptr != '\n')) {
        return std::nullopt;
      }
      fields.startTime = value;
      return fields;
    }
    rest.remove_prefix(end);
  }
}

StartTime ReadStartTime(std::uint32_t pid) {
  // Room to spare: the longest path, with a ten-digit pid, takes 22 bytes with its terminator.
  char path[48];
  if (pid == 0) {
    std::snprintf(path, sizeof path, "/proc/self/stat");
  } else {
    std::snprintf(path, sizeof path, "/proc/%u/stat", pid);
  }
  UniqueFd fd(open(path, O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) {
    return {ProcessFileGone(errno) ? StatRead::kNoEntry : StatRead::kUnreadable, 0};
  }
  char buffer[kStatMaxBytes];
  std::size_t got = 0;
  while (got < sizeof buffer) {
    const ssize_t n = read(fd.get(), buffer + got, sizeof buffer - got);
    if (n < 0 && TransferFailure(errno) == IoErrno::kRetry) {
      continue;
    }
    if (n < 0 && ProcessFileGone(errno)) {
      return {StatRead::kGone, 0};  // it exited between open and read
    }
    // End of file and other read errors both stop here; ParseStat then judges whatever arrived,
    // and an empty buffer comes out as kUnreadable.
    if (n <= 0) {
      break;
    }
    got += static_cast<std::size_t>(n);
  }
  const std::optional<StatFields> fields = ParseStat(std::string_view(buffer, got));
  if (!fields) {
    return {StatRead::kUnreadable, 0};
  }
  if (fields->state == 'Z' || fields->state == 'X') {
    return {StatRead::kGone, 0};
  }
  return {StatRead::kOk, fields->startTime};
}

}  // namespace tandril::posix
