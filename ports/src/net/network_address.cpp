#include "ports/network_address.h"

#include "net/socket_connect.h"

namespace tandril::ports {

NetworkAddresses ResolveNetworkPrinter(const SocketTarget &target) {
  NetworkAddresses out;
  try {
    const net::Resolved resolved = net::ResolveTarget(target);
    if (resolved.status != net::ResolveStatus::kOk) {
      out.reason = net::ResolveFailureText(target, resolved);
      return out;
    }
    for (const net::Address &address : resolved.addresses) {
      SocketTarget numeric = target;
      numeric.host = net::AddressText(address);
      out.addresses.push_back(net::TargetText(numeric));
    }
    out.ok = true;
  } catch (...) {
    out.addresses.clear();
    out.reason = "out of memory";
  }
  return out;
}

}  // namespace tandril::ports
