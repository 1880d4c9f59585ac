// Connecting to a network printer within a time budget, and why a connection failed.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "base/unique_fd.h"
#include "net/socket_address.h"

namespace tandril::net {

inline constexpr std::uint32_t kConnectBudgetMs = 2000;

enum class ConnectStatus {
  kOk,
  kRefused,      // the host answered: nothing listens on that port
  kNoAnswer,     // nothing answered within the budget (a printer that is off, a black hole)
  kUnreachable,  // the network says the host cannot be reached
  kFailed,       // anything else: `err` holds the system's errno
};

struct Connected {
  ConnectStatus status = ConnectStatus::kFailed;
  UniqueFd fd;  // non-blocking, close-on-exec; set only for kOk
  int err = 0;
  Address address;  // kOk: the address that answered
};

// Tries `addresses` in order until one connects, all within `budgetMs` in all. The socket
// that comes back is non-blocking and sends small writes at once (no Nagle delay: the
// channel's writes are the host's own units, and a PJL request waits for its answer).
[[nodiscard]] Connected ConnectWithin(std::span<const Address> addresses,
                                      std::uint32_t budgetMs = kConnectBudgetMs);

// Why an open of `target` failed, in one line: "name printer.example not found",
// "connection refused by 192.0.2.7:9100", "no answer from printer.example:9100 within 2 s".
[[nodiscard]] std::string ResolveFailureText(const SocketTarget &target, const Resolved &resolved,
                                             std::uint32_t budgetMs = kResolveBudgetMs);
[[nodiscard]] std::string ConnectFailureText(const SocketTarget &target, const Connected &connected,
                                             std::uint32_t budgetMs = kConnectBudgetMs);

}  // namespace tandril::net
