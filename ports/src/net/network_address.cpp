/*
 * Turns a network printer target into text: the numeric addresses behind its host, or one line on
 * why an open failed. Both functions take their failure wording from the same net functions, the
 * second by rebuilding the result struct those functions expect. Both turn an exception into a
 * failure text.
 */
#include "ports/network_address.h"

#include <errno.h>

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
      // The copy keeps the port and changes only the host: ::1 with port 9100 is listed as
      // [::1]:9100.
      SocketTarget numeric = target;
      numeric.host = net::AddressText(address);
      out.addresses.push_back(net::TargetText(numeric));
    }
    out.ok = true;
  } catch (...) {
    // A list cut short is dropped, so a failure carries no addresses; `ok` is still false.
    out.addresses.clear();
    out.reason = "out of memory";
  }
  return out;
}

std::string NetworkFailureText(const SocketTarget &target, Reason reason, int err) {
  try {
    // Refusals before a connection was tried carry no errno: the name service's.
    if (err == 0) {
      net::Resolved resolved;
      resolved.status = reason == Reason::kNoDevice   ? net::ResolveStatus::kNotFound
                        : reason == Reason::kTimedOut ? net::ResolveStatus::kNoAnswer
                                                      : net::ResolveStatus::kFailed;
      resolved.error = "failed";
      return net::ResolveFailureText(target, resolved);
    }
    net::Connected connected;
    connected.err = err;
    // A refusal is told by errno alone, whatever the reason; the other cases follow the reason.
    connected.status = err == ECONNREFUSED              ? net::ConnectStatus::kRefused
                       : reason == Reason::kTimedOut    ? net::ConnectStatus::kNoAnswer
                       : reason == Reason::kUnreachable ? net::ConnectStatus::kUnreachable
                                                        : net::ConnectStatus::kFailed;
    return net::ConnectFailureText(target, connected);
  } catch (...) {
    return "failed";
  }
}

}  // namespace tandril::ports
