// The SNMP agent of the network printer a port names, for a host that reads its counters
// beside the module's channel: the printer's address as an open resolves it, and the
// community and agent port from the settings, as the network driver uses them.
#pragma once

#include <cstdint>
#include <string>

#include "ports/snmp_client.h"
#include "ports/target.h"

namespace tandril::ports {

enum class AgentLookup {
  kAgent,       // `agent` is the printer's
  kNotNetwork,  // the port is not a network printer (or its settings value does not parse)
  kSnmpOff,     // the settings turn SNMP off for network printers (SnmpPort 0)
  kNoAddress,   // the printer's host did not resolve: `reason` says why
};

struct NetworkAgent {
  AgentLookup lookup = AgentLookup::kNotNetwork;
  snmp::Agent agent;
  std::string reason;
};

// The community and agent port of the settings, into `agent` (the defaults when unset; an
// agent port of 0 means the printers have no agent).
void ReadSnmpSettings(snmp::Agent &agent);

// The agent of the network printer on port `index` (0..2) as the settings map it now; the
// host is looked up within `resolveBudgetMs`. Never throws.
[[nodiscard]] NetworkAgent NetworkAgentForPort(int index, std::uint32_t resolveBudgetMs);

// Whether port `index` is a network printer, as the settings map it now, with no lookup.
[[nodiscard]] bool IsNetworkPort(int index);

}  // namespace tandril::ports
