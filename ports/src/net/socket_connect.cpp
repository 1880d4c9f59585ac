/*
 * Opens a TCP connection to the first address that accepts one, and words the failures of lookup
 * and connect. One deadline covers the whole list: each address gets a non-blocking connect and
 * may wait for as long as the budget still lasts. The errno of an attempt is sorted into a status,
 * which later picks the sentence for the user.
 */
#include "net/socket_connect.h"

#include <errno.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string.h>

#include "time/deadline.h"

namespace tandril::net {
namespace {

// Sorts an errno into the status callers act on. The number itself is kept beside it, since
// several share one status and the failure text prints it.
ConnectStatus FromErrno(int err) {
  switch (err) {
    case 0:
      return ConnectStatus::kOk;
    case ECONNREFUSED:
      return ConnectStatus::kRefused;
    case ETIMEDOUT:
      return ConnectStatus::kNoAnswer;
    case ENETUNREACH:
    case EHOSTUNREACH:
    case ENETDOWN:
    case EHOSTDOWN:
      return ConnectStatus::kUnreachable;
    default:
      return ConnectStatus::kFailed;
  }
}

// Makes one attempt. The descriptor is handed out only on success; after a failure `fd` still owns
// it on return.
Connected Attempt(const Address &address, const posix::Deadline &deadline) {
  Connected out;
  const int family = reinterpret_cast<const sockaddr *>(&address.storage)->sa_family;
  UniqueFd fd(socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!fd.valid()) {
    out.err = errno;
    return out;
  }
  const int on = 1;
  (void)setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  int err = 0;
  if (connect(fd.get(), reinterpret_cast<const sockaddr *>(&address.storage), address.length) !=
      0) {
    err = errno;
    // A connect interrupted by a signal goes on in the background, as one in progress.
    if (err == EINPROGRESS || err == EINTR) {
      // Assumed until the socket reports otherwise: if the loop runs out of time, this value stays
      // and becomes kNoAnswer.
      err = ETIMEDOUT;
      for (std::uint64_t left = posix::RemainingNs(deadline); left > 0;
           left = posix::RemainingNs(deadline)) {
        pollfd watch{fd.get(), POLLOUT, 0};
        const timespec limit = posix::ToTimespec(left);
        const int ready = ppoll(&watch, 1, &limit, nullptr);
        // After a signal the wait starts again with the time still left, not with the full budget.
        if (ready < 0 && errno == EINTR) {
          continue;
        }
        if (ready < 0) {
          err = errno;
          break;
        }
        // Ready means that the connect has ended, well or badly. SO_ERROR tells which and replaces
        // the assumed timeout, with 0 for success.
        if (ready > 0) {
          socklen_t size = sizeof err;
          if (getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &err, &size) != 0) {
            err = errno;
          }
          break;
        }
      }
    }
  }
  out.status = FromErrno(err);
  out.err = err;
  if (out.status == ConnectStatus::kOk) {
    out.fd = std::move(fd);
    out.address = address;
  }
  return out;
}

// Whole seconds are shortened: 2000 gives "2 s", 1500 gives "1500 ms".
std::string Seconds(std::uint32_t ms) {
  if (ms % 1000 == 0) {
    return std::to_string(ms / 1000) + " s";
  }
  return std::to_string(ms) + " ms";
}

}  // namespace

Connected ConnectWithin(std::span<const Address> addresses, std::uint32_t budgetMs) {
  const posix::Deadline deadline = posix::DeadlineAfter(budgetMs);
  Connected last;
  last.status = ConnectStatus::kFailed;
  // Reported when no attempt was made: the list was empty, or the time was up before the first
  // one.
  last.err = EDESTADDRREQ;
  for (const Address &address : addresses) {
    // A silent address can use up the whole budget, and those after it are then not tried.
    if (posix::Expired(deadline)) {
      break;
    }
    Connected now = Attempt(address, deadline);
    if (now.status == ConnectStatus::kOk) {
      return now;
    }
    // Of several failed addresses, the one that did not answer says the most: the rest of
    // the budget went there.
    if (last.status != ConnectStatus::kNoAnswer) {
      // Otherwise the latest failure wins: refused, then no answer reports no answer, and a
      // refusal after that does not replace it.
      last = std::move(now);
    }
  }
  return last;
}

// `budgetMs` is only printed here, so it must be the budget the lookup was given.
std::string ResolveFailureText(const SocketTarget &target, const Resolved &resolved,
                               std::uint32_t budgetMs) {
  switch (resolved.status) {
    case ResolveStatus::kOk:
      return "name " + target.host + " resolved";
    case ResolveStatus::kNotFound:
      return "name " + target.host + " not found";
    case ResolveStatus::kNoAnswer:
      return "no answer from the name service for " + target.host + " within " + Seconds(budgetMs);
    case ResolveStatus::kFailed:
      break;
  }
  return "cannot look up " + target.host + ": " + resolved.error;
}

// As above, the budget is printed and not measured; it must match the one given to the connect.
std::string ConnectFailureText(const SocketTarget &target, const Connected &connected,
                               std::uint32_t budgetMs) {
  const std::string where = TargetText(target);
  switch (connected.status) {
    case ConnectStatus::kOk:
      return "connected to " + where;
    case ConnectStatus::kRefused:
      return "connection refused by " + where;
    case ConnectStatus::kNoAnswer:
      return "no answer from " + where + " within " + Seconds(budgetMs);
    case ConnectStatus::kUnreachable:
      return where + " cannot be reached (" + strerror(connected.err) + ")";
    case ConnectStatus::kFailed:
      break;
  }
  return "cannot connect to " + where + ": " + strerror(connected.err);
}

}  // namespace tandril::net
