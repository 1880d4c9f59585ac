// A look at a named shared port table from outside: the three slots as they are, and whether
// each holder still lives. Attaches nothing, locks nothing, writes nothing, creates nothing
// and maps nothing, so looking can neither change the table nor hang on it.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "base/port_lines.h"
#include "base/port_names.h"
#include "ports/table_layout.h"

namespace tandril::posix {

enum class SnapshotStatus {
  kOk,          // `slots` holds the table
  kAbsent,      // no such object, or one whose creator has not sized it yet: no process
                // has used a port, so every port is free and owes the status request
  kUnreadable,  // it cannot be opened or read: `error` holds errno
  kNotATable,   // not a regular object, or not of our size, version or layout
};

struct SlotSnapshot {
  std::uint32_t inUse = 0;  // as stored: 1 held, 0 free, anything else is damage
  std::uint32_t statusDone = 0;
  std::uint32_t holderPid = 0;
  std::uint64_t holderStart = 0;
  bool holderAlive = false;  // the process holderPid and holderStart name is running
  // The port's status lines as a process holding it last read them: at each channel open,
  // after a transfer that failed or stalled, and after one that went through while they
  // showed something. linesState says whether they were ever read (kLinesUnknown: not
  // since the table started) or the port had none (kLinesNone); `lines` is not available
  // unless they were read. linesSince: when they were first read as they are, in seconds
  // since the epoch (0 when never).
  std::uint32_t linesState = 0;
  PortLines lines{};
  std::uint64_t linesSince = 0;
  // What the module's last look at the port found (an enumeration's probe, a channel's
  // open), when it recorded one that reads well.
  std::optional<ProbeFacts> probe;
};

struct TableSnapshot {
  SnapshotStatus status = SnapshotStatus::kAbsent;
  int error = 0;
  std::array<SlotSnapshot, kPortCount> slots{};
  int liveAttachers = 0;  // attached processes still running; 0: the next one starts afresh
};

// Reads the object `name` (see ValidSharedTableName) once, with a single read of the whole
// object into memory of our own; opened read-only and non-blocking and its type checked on
// the opened descriptor, so a FIFO under the name is refused at once.
[[nodiscard]] TableSnapshot SnapshotTable(const std::string &name);

// Whether a running process holds port `index` in the shared table now, looked at as
// SnapshotTable does (nothing attached, nothing created). A port that is no device file
// (a network printer) has no lock of its own: its opens ask this instead.
[[nodiscard]] bool PortHeldByLiveProcess(int index);

}  // namespace tandril::posix
