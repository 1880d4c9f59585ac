/*
 * Decides whether the Host value of a request names this server. HostRuleFor is called with the
 * listening socket and reduces its address and the extra names to a HostRule; HostAllowed then
 * checks each value against that rule without touching the socket again. A value is split into
 * host and port, tried as an IP address, and otherwise looked up among the names.
 */
#include "serve/host_check.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstring>

namespace tandril::serve {
namespace {

// Changes ASCII letters only, independent of the locale. The rule's names and the requested name
// both pass through it, so a plain comparison is enough.
std::string Lower(std::string_view text) {
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  });
  return lower;
}

// A port as a Host value may end: digits only, or none at all.
bool IsPort(std::string_view text) {
  // all_of is true for empty text, so a value ending in a bare colon is accepted.
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The host part of a Host value: "[v6]" without its brackets, else what comes before the
// port. Empty when the value is malformed (a port that is not one included: whatever
// follows it could name another host to a proxy that reads the value otherwise).
std::string_view HostPart(std::string_view value, bool *bracketed) {
  *bracketed = !value.empty() && value.front() == '[';
  if (*bracketed) {
    // "[::1]:8080" gives "::1"; "[::1]x" and "[::1]:80a" give an empty result, which HostAllowed
    // refuses.
    const size_t close = value.find(']');
    if (close == std::string_view::npos ||
        (close + 1 < value.size() &&
         (value[close + 1] != ':' || !IsPort(value.substr(close + 2))))) {
      return {};
    }
    return value.substr(1, close - 1);
  }
  // The first colon decides, so an IPv6 address without brackets is malformed: "::1" splits at 0
  // and leaves ":1", which is no port.
  const size_t colon = value.find(':');
  if (colon == std::string_view::npos) {
    return value;
  }
  return IsPort(value.substr(colon + 1)) ? value.substr(0, colon) : std::string_view();
}

// bytes must point to an in_addr or in6_addr matching family, in network byte order as inet_pton
// writes it.
bool SameAddress(const sockaddr_storage &listening, int family, const void *bytes) {
  if (listening.ss_family != family) {
    return false;
  }
  if (family == AF_INET) {
    return std::memcmp(&reinterpret_cast<const sockaddr_in &>(listening).sin_addr, bytes,
                       sizeof(in_addr)) == 0;
  }
  return std::memcmp(&reinterpret_cast<const sockaddr_in6 &>(listening).sin6_addr, bytes,
                     sizeof(in6_addr)) == 0;
}

bool IsWildcard(const sockaddr_storage &address) {
  if (address.ss_family == AF_INET) {
    return reinterpret_cast<const sockaddr_in &>(address).sin_addr.s_addr == htonl(INADDR_ANY);
  }
  if (address.ss_family == AF_INET6) {
    const in6_addr &a = reinterpret_cast<const sockaddr_in6 &>(address).sin6_addr;
    return IN6_IS_ADDR_UNSPECIFIED(&a);
  }
  return false;
}

}  // namespace

HostRule HostRuleFor(int listenSocket, const std::vector<std::string> &names) {
  HostRule rule;
  socklen_t length = sizeof rule.address;
  if (getsockname(listenSocket, reinterpret_cast<sockaddr *>(&rule.address), &length) != 0 ||
      (rule.address.ss_family != AF_INET && rule.address.ss_family != AF_INET6)) {
    // A Unix socket has no IP address to compare with, so its rule lets any Host value through.
    rule.anyHost = rule.address.ss_family == AF_UNIX;
  }
  rule.anyAddress = IsWildcard(rule.address);
  rule.names.push_back("localhost");
  for (const std::string &name : names) {
    rule.names.push_back(Lower(name));
  }
  return rule;
}

bool HostAllowed(const HostRule &rule, std::string_view value) {
  if (rule.anyHost) {
    return true;
  }
  bool bracketed = false;
  const std::string host(HostPart(value, &bracketed));
  if (host.empty()) {
    return false;
  }
  in6_addr v6{};
  in_addr v4{};
  if (bracketed) {
    return inet_pton(AF_INET6, host.c_str(), &v6) == 1 &&
           (rule.anyAddress || SameAddress(rule.address, AF_INET6, &v6));
  }
  // inet_pton takes the full dotted form only, so "127.1" falls through to the names.
  if (inet_pton(AF_INET, host.c_str(), &v4) == 1) {
    return rule.anyAddress || SameAddress(rule.address, AF_INET, &v4);
  }
  std::string name = Lower(host);
  // Drops one final dot, so "localhost." matches "localhost"; a lone "." is kept and matches as it
  // stands.
  if (name.size() > 1 && name.back() == '.') {
    name.pop_back();
  }
  return std::find(rule.names.begin(), rule.names.end(), name) != rule.names.end();
}

// 253 is the longest a DNS name can be in text form. A colon is not among the characters, so a
// name given with a port is turned down.
bool IsHostName(std::string_view text) {
  if (text.empty() || text.size() > 253 || text.front() == '.' || text.front() == '-') {
    return false;
  }
  return std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_';
  });
}

}  // namespace tandril::serve
