// Which Host header values the server answers: a page elsewhere that gets a browser to reach
// this server under a name of its own (DNS rebinding) sends that name, and is refused.
#pragma once

#include <sys/socket.h>

#include <string>
#include <string_view>
#include <vector>

namespace tandril::serve {

struct HostRule {
  bool anyHost = false;     // a Unix socket: no browser reaches it under a name of its own
  bool anyAddress = false;  // a wildcard address: every address of this machine is its own
  sockaddr_storage address{};
  std::vector<std::string> names;  // "localhost" and those given with --allow-host, lowercase
};

// The rule for a server listening on socket: its own address, "localhost", and names.
[[nodiscard]] HostRule HostRuleFor(int listenSocket, const std::vector<std::string> &names);

// Whether a request naming host (the Host header's value, port included or not) is answered.
// An IP address is answered when it is the listening one (any, on a wildcard address); a
// name when it is one of the rule's, in any letter case, with or without a final dot.
[[nodiscard]] bool HostAllowed(const HostRule &rule, std::string_view host);

// Whether text may be given to --allow-host: a DNS name (letters, digits, '-', '.', '_').
[[nodiscard]] bool IsHostName(std::string_view text);

}  // namespace tandril::serve
