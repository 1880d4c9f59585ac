// The wanted mark: a print job that finds its port held by tandril watch's status poll says so
// in the shared table (SlotRecord::wantedBy), and the poll, which looks between its bounded
// reads, gives the port up at once, and takes no port that is wanted. Processes that know
// nothing of the mark keep it as they find it, so a job and a poll of different versions
// behave as before: the job waits its bounded time for the poll to end.
#pragma once

#include <cstdint>

#include "base/port_names.h"
#include "base/unique_fd.h"

namespace tandril::posix {

// A mark that has stood this long is not a job waiting (a job waits a few seconds, and
// marks afresh while it does): the mark of one that died, under a pid since reused.
inline constexpr std::uint64_t kStaleMarkMs = 15000;

// Marks port `index` wanted by this process in the shared object the environment names
// (nothing is created). False when there is none, it is not ours to use (the checks of the
// table's own open), or its lock was not had within a short wait.
bool MarkPortWanted(int index);

// Takes this process's mark off port `index`; another process's mark stays.
void UnmarkPortWanted(int index);

// The marks as stored, for a holder that looks at them between its reads: the object is
// opened once, read-only, and each look is one read of one field.
class WantedMarkReader {
 public:
  WantedMarkReader();
  // The pid port `index` is marked with, 0 when none (or when there is no table to read).
  [[nodiscard]] std::uint32_t Read(int index) const;

 private:
  UniqueFd fd_;
};

// Whether process `pid` (as a mark names it) runs, in any user's name.
[[nodiscard]] bool MarkerRunning(std::uint32_t pid);

// Which marks a holder heeds: one naming a running process other than itself, until the same
// mark has stood for kStaleMarkMs. Times in milliseconds of a monotonic clock the caller
// reads (so tests give their own).
class WantedMarks {
 public:
  [[nodiscard]] bool Heed(int index, std::uint32_t mark, std::uint32_t self, bool running,
                          std::uint64_t nowMs);

 private:
  std::uint32_t seen_[kPortCount] = {};
  std::uint64_t since_[kPortCount] = {};
};

}  // namespace tandril::posix
