/*
 * Turns a host into socket addresses within a time budget, and addresses back into text. A literal
 * address is parsed on the spot; a name goes to the C library's asynchronous resolver, and the
 * caller waits until it ends or the budget does. A lookup that is given up but still running is
 * parked in a shared list under a mutex, because the resolver goes on using its memory. Later name
 * lookups free the parked ones that have ended.
 */
#include "net/socket_address.h"

#include <arpa/inet.h>
#include <netdb.h>

#include <cstring>
#include <memory>
#include <mutex>

#include "time/deadline.h"

namespace tandril::net {
namespace {

// One asynchronous lookup and everything its control block points at, so that a lookup
// given up while the resolver still works on it can be kept alive until it ends.
struct Lookup {
  // The control block points at this string and at the hints, so they must stay in place while the
  // lookup runs. Handing on the owning pointer moves neither.
  std::string name;
  std::string service;
  addrinfo hints{};
  gaicb block{};
  ~Lookup() {
    // The resolver's result list belongs to the lookup, so addresses must be copied out before it
    // is destroyed.
    if (block.ar_result != nullptr) {
      freeaddrinfo(block.ar_result);
    }
  }
};

// Lookups the budget gave up on and the resolver would not cancel: freed once they end,
// at a later lookup. A name server that never answers leaves at most a few of them.
std::mutex abandonedLock;
std::vector<std::unique_ptr<Lookup>> abandoned;

void Abandon(std::unique_ptr<Lookup> lookup) {
  const std::lock_guard<std::mutex> guard(abandonedLock);
  abandoned.push_back(std::move(lookup));
}

void ReapAbandoned() {
  const std::lock_guard<std::mutex> guard(abandonedLock);
  // Anything but "in progress" means the resolver is done with the block, and erasing the entry
  // frees it with its result.
  std::erase_if(abandoned, [](const std::unique_ptr<Lookup> &lookup) {
    return gai_error(&lookup->block) != EAI_INPROGRESS;
  });
}

// Copies a socket address and sets the port in network byte order: 9100 is stored as the bytes 23
// 8C. The lookup passes no service, so the port has to be filled in here.
Address WithPort(const sockaddr *from, socklen_t length, std::uint16_t port) {
  Address address;
  std::memcpy(&address.storage, from, std::min<std::size_t>(length, sizeof address.storage));
  address.length = length;
  if (from->sa_family == AF_INET) {
    reinterpret_cast<sockaddr_in *>(&address.storage)->sin_port = htons(port);
  } else if (from->sa_family == AF_INET6) {
    reinterpret_cast<sockaddr_in6 *>(&address.storage)->sin6_port = htons(port);
  }
  return address;
}

// A literal IPv4 or IPv6 address needs no lookup: true with its address in `out`.
bool Literal(const SocketTarget &target, Resolved &out) {
  sockaddr_in v4{};
  v4.sin_family = AF_INET;
  sockaddr_in6 v6{};
  v6.sin6_family = AF_INET6;
  // IPv4 is tried first, then IPv6. inet_pton takes no zone suffix, so a host such as fe80::1%eth0
  // goes on to the name lookup.
  if (inet_pton(AF_INET, target.host.c_str(), &v4.sin_addr) == 1) {
    out.addresses.push_back(
        WithPort(reinterpret_cast<const sockaddr *>(&v4), sizeof v4, target.port));
  } else if (inet_pton(AF_INET6, target.host.c_str(), &v6.sin6_addr) == 1) {
    out.addresses.push_back(
        WithPort(reinterpret_cast<const sockaddr *>(&v6), sizeof v6, target.port));
  } else {
    return false;
  }
  out.status = ResolveStatus::kOk;
  return true;
}

// Sorts a resolver code into a status; `result` is read only for code 0. The resolver's own words
// are kept just for the codes that have no status of their own.
Resolved FromResult(int code, const addrinfo *result, std::uint16_t port) {
  Resolved out;
  switch (code) {
    case 0:
      break;
    case EAI_NONAME:
#ifdef EAI_NODATA
    case EAI_NODATA:
#endif
#ifdef EAI_ADDRFAMILY
    case EAI_ADDRFAMILY:
#endif
      out.status = ResolveStatus::kNotFound;
      return out;
    case EAI_AGAIN:
      out.status = ResolveStatus::kNoAnswer;
      return out;
    default:
      out.status = ResolveStatus::kFailed;
      out.error = gai_strerror(code);
      return out;
  }
  for (const addrinfo *at = result; at != nullptr; at = at->ai_next) {
    if ((at->ai_family == AF_INET || at->ai_family == AF_INET6) && at->ai_addr != nullptr) {
      out.addresses.push_back(WithPort(at->ai_addr, at->ai_addrlen, port));
    }
  }
  // A lookup can succeed with no IPv4 or IPv6 entry in it; that counts as not found.
  out.status = out.addresses.empty() ? ResolveStatus::kNotFound : ResolveStatus::kOk;
  return out;
}

Resolved LookUpName(const SocketTarget &target, std::uint32_t budgetMs) {
  ReapAbandoned();
  auto lookup = std::make_unique<Lookup>();
  lookup->name = target.host;
  lookup->hints.ai_family = AF_UNSPEC;
  // With one socket type asked for, an address is not listed again for datagram and raw sockets.
  lookup->hints.ai_socktype = SOCK_STREAM;
  lookup->block.ar_name = lookup->name.c_str();
  lookup->block.ar_request = &lookup->hints;
  gaicb *list[] = {&lookup->block};
  // A lookup that did not start has nothing to cancel, so it can be freed on return.
  if (const int started = getaddrinfo_a(GAI_NOWAIT, list, 1, nullptr); started != 0) {
    return FromResult(started == EAI_AGAIN ? EAI_AGAIN : started, nullptr, target.port);
  }
  const posix::Deadline deadline = posix::DeadlineAfter(budgetMs);
  int code = gai_error(&lookup->block);
  while (code == EAI_INPROGRESS) {
    const std::uint64_t left = posix::RemainingNs(deadline);
    if (left == 0) {
      break;
    }
    const timespec wait = posix::ToTimespec(left);
    const gaicb *waiting[] = {&lookup->block};
    (void)gai_suspend(waiting, 1, &wait);  // ends early on a signal: the deadline decides
    code = gai_error(&lookup->block);
  }
  if (code == EAI_INPROGRESS) {
    // Once cancelled, the block is no longer used and is freed on return. Otherwise the resolver
    // may still write to it, so it is parked.
    if (gai_cancel(&lookup->block) != EAI_CANCELED) {
      Abandon(std::move(lookup));
    }
    Resolved out;
    out.status = ResolveStatus::kNoAnswer;
    return out;
  }
  // The addresses are copied into the return value before `lookup` goes out of scope and frees the
  // list.
  return FromResult(code, lookup->block.ar_result, target.port);
}

}  // namespace

Resolved ResolveTarget(const SocketTarget &target, std::uint32_t budgetMs) {
  try {
    Resolved literal;
    return Literal(target, literal) ? literal : LookUpName(target, budgetMs);
  } catch (...) {
    // The status is kFailed by default, so only the text is set.
    Resolved out;
    out.error = "out of memory";
    return out;
  }
}

// An address of another family gives an empty text.
std::string AddressText(const Address &address) {
  char text[INET6_ADDRSTRLEN] = {};
  const auto *any = reinterpret_cast<const sockaddr *>(&address.storage);
  if (any->sa_family == AF_INET) {
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in *>(any)->sin_addr, text, sizeof text);
  } else if (any->sa_family == AF_INET6) {
    inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6 *>(any)->sin6_addr, text, sizeof text);
  }
  return text;
}

std::string TargetText(const SocketTarget &target) {
  const std::string port = std::to_string(target.port);
  // A colon in the host marks an IPv6 literal, whose brackets keep the port apart.
  return target.host.find(':') != std::string::npos ? "[" + target.host + "]:" + port
                                                    : target.host + ":" + port;
}

}  // namespace tandril::net
