// A network printer's page count and supplies, read from its SNMP agent (the Printer MIB)
// rather than over the channel: a raw printing port that carries a job has no room for
// questions, and the agent answers without taking the port.
#pragma once

#include <chrono>
#include <cstdint>
#include <span>
#include <string>

#include "common/result.h"
#include "ports/network_agent.h"
#include "ports/printer_counters.h"
#include "tandril/peridb_host.h"

namespace tandril::host {

struct NetworkCounters {
  ports::AgentLookup lookup = ports::AgentLookup::kNotNetwork;
  std::string reason;          // kNoAddress: why the printer's host gave no address
  snmp::PrinterCounters read;  // what the agent gave, when it was asked
};

// Asks the agent of the network printer on port `index` (0..2) for what `ask` names
// (snmp::kAskPages, kAskSupplies), the host lookup and every exchange within `budget`.
[[nodiscard]] NetworkCounters ReadNetworkCounters(int index, unsigned ask,
                                                  std::chrono::milliseconds budget);

// Replaces the supplies kept for this host's peripheral `id` with `supplies` (DBSetSupplies).
[[nodiscard]] Result<void> RecordSupplies(PeripheralId id, std::span<const snmp::Supply> supplies);

}  // namespace tandril::host
