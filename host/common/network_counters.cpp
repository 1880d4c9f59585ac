/*
 * Reads a network printer's counters within one time budget, and stores supply levels in the
 * database. Reading takes two steps, finding the SNMP agent behind a port and then asking it, and
 * the second gets only the time the first left over. Recording is a separate call that copies the
 * supplies into the database's own record type.
 */
#include "common/network_counters.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "common/database.h"

namespace tandril::host {

NetworkCounters ReadNetworkCounters(int index, unsigned ask, std::chrono::milliseconds budget) {
  NetworkCounters out;
  const auto start = std::chrono::steady_clock::now();
  // A negative budget becomes 0 before the cast; as unsigned, -1 would turn into about 49 days.
  const auto budgetMs = static_cast<std::uint32_t>(std::max<std::int64_t>(budget.count(), 0));
  const ports::NetworkAgent agent = ports::NetworkAgentForPort(index, budgetMs);
  out.lookup = agent.lookup;
  out.reason = agent.reason;
  // Without an agent, `read` keeps its initial value, and lookup and reason tell why.
  if (agent.lookup != ports::AgentLookup::kAgent) {
    return out;
  }
  const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - start);
  // Of a 2000 ms budget, a lookup that took 600 ms leaves 1400; one that overran leaves 0.
  const std::int64_t left = budget.count() - spent.count();
  out.read = snmp::AskPrinterCounters(agent.agent, ask,
                                      static_cast<std::uint32_t>(std::max<std::int64_t>(left, 0)));
  return out;
}

// RecordSupplies copies counts and special levels untranslated, so both sides must agree on them;
// the extra byte is for the description's terminating zero.
static_assert(snmp::kSuppliesMax == DB_SUPPLIES_MAX);
static_assert(snmp::kSupplyDescriptionMax + 1 == DB_SUPPLY_DESCRIPTION_SIZE);
static_assert(snmp::kSupplyOther == DB_SUPPLY_LEVEL_OTHER &&
              snmp::kSupplyUnknown == DB_SUPPLY_LEVEL_UNKNOWN &&
              snmp::kSupplySomeRemains == DB_SUPPLY_LEVEL_SOME);

Result<void> RecordSupplies(PeripheralId id, std::span<const snmp::Supply> supplies) {
  std::vector<SupplyLevel> levels;
  const std::size_t count = std::min<std::size_t>(supplies.size(), DB_SUPPLIES_MAX);
  levels.reserve(count);
  for (const snmp::Supply &supply : supplies.first(count)) {
    SupplyLevel level{};
    level.index = supply.index;
    level.level = supply.level;
    level.maxCapacity = supply.maxCapacity;
    level.kind = supply.kind;
    // The record starts zeroed and the last byte is never written, so a cut description still ends
    // in a zero.
    const std::size_t length = std::min(supply.description.size(), sizeof level.description - 1);
    std::memcpy(level.description, supply.description.data(), length);
    levels.push_back(level);
  }
  if (const int code =
          DBSetSupplies(id, levels.data(), static_cast<std::uint32_t>(levels.size()), 0);
      code != DB_OK) {
    const ErrorKind kind = code == DB_ERROR_NOT_FOUND     ? ErrorKind::kNotFound
                           : code == DB_ERROR_UNREACHABLE ? ErrorKind::kUnreachable
                                                          : ErrorKind::kFailed;
    return Error{kind, DatabaseError(), code};
  }
  return {};
}

}  // namespace tandril::host
