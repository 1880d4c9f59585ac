// Walking table columns of an SNMP agent with GETNEXT, within a row bound and a time bound.
//
// The agent may be anything: one that sends the same object again (a loop), objects out of
// order, rows without end, or answers slowly. A column's walk ends where it leaves the
// column, where the agent has no next object, where an object is not past the one before
// it, or at the row bound; the whole walk ends at the time bound, each exchange waiting no
// longer than what is left of it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "ports/snmp_client.h"

namespace tandril::snmp {

struct WalkLimits {
  std::size_t maxRows = 0;     // per column
  std::uint32_t budgetMs = 0;  // for the whole walk
};

// How a walk asks and tells the time: the SNMP client and the steady clock, unless a test
// gives its own.
struct WalkIo {
  std::function<Reply(const Agent &, std::span<const Oid>)> getNext;
  std::function<std::uint64_t()> nowMs;
};
[[nodiscard]] WalkIo RealWalkIo();

struct ColumnWalk {
  Status status = Status::kFailed;          // of the first exchange: kOk when the agent answered it
  std::vector<std::vector<Value>> columns;  // one per column asked, its rows in the order walked
  bool cut = false;                         // a column still had rows at the row bound
  bool looped = false;                      // an object was not past the one before it
  bool late = false;                        // the time bound ended the walk
  std::string error;                        // why the first exchange failed
};

// Walks `columns` together: each exchange asks for the next row of every column still being
// walked. At most maxRows + 1 exchanges.
[[nodiscard]] ColumnWalk WalkColumns(const Agent &agent, std::span<const Oid> columns,
                                     WalkLimits limits, const WalkIo &io = RealWalkIo());

// Whether `a` comes before `b` in the agent's order (arc by arc; a prefix first).
[[nodiscard]] bool OidBefore(const Oid &a, const Oid &b);

}  // namespace tandril::snmp
