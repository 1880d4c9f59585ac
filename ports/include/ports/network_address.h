// What a network printer's host resolves to now, for a host that shows it (tandril config):
// looked up as an open looks it up, within the same budget, without connecting.
#pragma once

#include <string>
#include <vector>

#include "ports/outcome.h"
#include "ports/target.h"

namespace tandril::ports {

struct NetworkAddresses {
  bool ok = false;
  std::vector<std::string> addresses;  // "ADDR:PORT", IPv6 in brackets, in the order tried
  std::string reason;                  // when not ok: "name printer.example not found", ...
};

[[nodiscard]] NetworkAddresses ResolveNetworkPrinter(const SocketTarget &target);

// The one line the network driver gives for an open of `target` refused with `reason` and
// `err` (its outcome's reason and errno), as a record of the refusal keeps them.
[[nodiscard]] std::string NetworkFailureText(const SocketTarget &target, Reason reason, int err);

}  // namespace tandril::ports
