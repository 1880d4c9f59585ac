// Resolving a network printer's host to addresses within a time budget.
//
// A name that hangs in the name service must not hang discovery: the lookup runs in the C
// library's asynchronous resolver and is given up when the budget ends. Literal addresses
// need no lookup. Nothing is kept between calls: a printer that moves to another address is
// found there at the next open.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <string>
#include <vector>

#include "ports/target.h"

namespace tandril::net {

inline constexpr std::uint32_t kResolveBudgetMs = 2000;

struct Address {
  sockaddr_storage storage{};
  socklen_t length = 0;
};

enum class ResolveStatus {
  kOk,        // at least one address
  kNotFound,  // the name service says there is no such name (or it has no address)
  kNoAnswer,  // the name service did not answer within the budget, or cannot be reached
  kFailed,    // anything else (out of memory, a resolver fault): `error` says what
};

struct Resolved {
  ResolveStatus status = ResolveStatus::kFailed;
  std::vector<Address> addresses;  // TCP addresses in the resolver's order, the port set
  std::string error;               // the resolver's own words, for kFailed
};

using ports::SocketTarget;

// The addresses `target` names, looked up within `budgetMs`. Never throws.
[[nodiscard]] Resolved ResolveTarget(const SocketTarget &target,
                                     std::uint32_t budgetMs = kResolveBudgetMs);

// The numeric form of `address` without its port ("127.0.0.1", "::1"), as SNMP is sent to.
[[nodiscard]] std::string AddressText(const Address &address);

// "HOST:PORT" as people read it: an IPv6 address in brackets.
[[nodiscard]] std::string TargetText(const SocketTarget &target);

}  // namespace tandril::net
