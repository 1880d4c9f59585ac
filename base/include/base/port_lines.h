// A port's status lines as the printer drives them, decoded from its driver's report.
#pragma once

#include <cstdint>

namespace tandril {

// Nothing but `available` is ever set without it.
struct PortLines {
  bool available = false;  // false: the port's driver has none to give, or asking failed
  bool paperOut = false;   // out of paper (PError; the USB printer class's Paper Empty)
  bool offline = false;    // not selected (Select low; the USB class's Select clear)
  bool error = false;      // an error (nFault low; the USB class's Not Error clear)
  bool busy = false;       // busy (Busy high); only parallel ports report it
};

// The lines as one word: what the shared port table and the database store (the database's
// DB_LINE_* values are these).
inline constexpr std::uint32_t kLinePaperOut = 1;
inline constexpr std::uint32_t kLineOffline = 2;
inline constexpr std::uint32_t kLineError = 4;
inline constexpr std::uint32_t kLineBusy = 8;
inline constexpr std::uint32_t kKnownLines = kLinePaperOut | kLineOffline | kLineError | kLineBusy;

// The word for available lines (0 when they are not available: check that first).
[[nodiscard]] constexpr std::uint32_t LineWord(const PortLines &lines) {
  return (lines.paperOut ? kLinePaperOut : 0) | (lines.offline ? kLineOffline : 0) |
         (lines.error ? kLineError : 0) | (lines.busy ? kLineBusy : 0);
}

// The lines a stored word says, available; not available for a word with unknown bits.
[[nodiscard]] constexpr PortLines LinesOfWord(std::uint32_t word) {
  PortLines lines;
  if ((word & ~kKnownLines) != 0) {
    return lines;
  }
  lines.available = true;
  lines.paperOut = (word & kLinePaperOut) != 0;
  lines.offline = (word & kLineOffline) != 0;
  lines.error = (word & kLineError) != 0;
  lines.busy = (word & kLineBusy) != 0;
  return lines;
}

}  // namespace tandril
