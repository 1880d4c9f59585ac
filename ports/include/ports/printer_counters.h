// Asking a network printer's SNMP agent for its page count and its supplies (the Printer
// MIB's marker and supplies tables), within one time bound.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "ports/mib_walk.h"
#include "ports/printer_marker_mib.h"
#include "ports/snmp_client.h"

namespace tandril::snmp {

// What to ask: bits.
inline constexpr unsigned kAskPages = 0x1;
inline constexpr unsigned kAskSupplies = 0x2;

struct PrinterCounters {
  Status status = Status::kFailed;  // of the first exchange; kOk: the agent answered
  std::optional<std::uint64_t> pages;
  bool suppliesRead = false;  // the supplies table was walked to its end or its bound, in time
  Supplies supplies;
  bool looped = false;  // the agent sent an object that was not past the one before it
  bool late = false;    // the time bound ended a walk
  std::string error;    // why the first exchange failed
};

// The page count (one exchange: the first marker's row) and then, with what is left of
// `budgetMs`, the supplies table (at most kSuppliesMax + 1 rows, one exchange a row). An
// agent that does not answer the first is not asked the second.
[[nodiscard]] PrinterCounters AskPrinterCounters(const Agent &agent, unsigned ask,
                                                 std::uint32_t budgetMs,
                                                 const WalkIo &io = RealWalkIo());

}  // namespace tandril::snmp
