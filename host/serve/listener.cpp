/*
 * Turns the text of a listen option into a socket address, and that address into a bound,
 * listening descriptor. ParseListen and UnixListen only fill in a ListenAddress and touch no
 * socket; Listen does all the system work from it. The address family picks the branch in Listen,
 * while a non-empty unixPath is what marks a Unix socket for Shown and IsLoopback, so the two must
 * agree. Each failure comes back as a one-line Error.
 */
#include "serve/listener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <cerrno>
#include <charconv>
#include <cstring>

namespace tandril::serve {
namespace {

host::Error Refused(std::string line) {
  return host::Error{host::ErrorKind::kFailed, std::move(line)};
}

// errno is read here and not passed in, so nothing that may change it can come between the failed
// call and this one.
host::Error Errno(const std::string &what) {
  return Refused(what + ": " + std::strerror(errno));
}

std::string Shown(const ListenAddress &where) {
  if (!where.unixPath.empty()) {
    return "unix:" + where.unixPath;
  }
  // INET6_ADDRSTRLEN has room for the longest text of either family and its closing zero.
  char text[INET6_ADDRSTRLEN] = "";
  uint16_t port = 0;
  if (where.address.ss_family == AF_INET6) {
    const auto *in6 = reinterpret_cast<const sockaddr_in6 *>(&where.address);
    inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text);
    port = ntohs(in6->sin6_port);
    return "http://[" + std::string(text) + "]:" + std::to_string(port) + "/";
  }
  const auto *in4 = reinterpret_cast<const sockaddr_in *>(&where.address);
  inet_ntop(AF_INET, &in4->sin_addr, text, sizeof text);
  port = ntohs(in4->sin_port);
  return "http://" + std::string(text) + ":" + std::to_string(port) + "/";
}

// A socket file left by an earlier run answers no connection; a live server's does.
bool SomeoneListens(const sockaddr_un &address) {
  // The probe is a socket of its own, since the one Listen is about to bind must stay unconnected.
  UniqueFd probe(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  return probe.valid() &&
         connect(probe.get(), reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0;
}

}  // namespace

host::Result<ListenAddress> ParseListen(std::string_view text) {
  // The last colon is the separator, because an IPv6 address has colons too: "[::1]:8631" splits
  // at index 5 into "[::1]" and "8631".
  const size_t colon = text.rfind(':');
  if (colon == std::string_view::npos || colon + 1 == text.size()) {
    return Refused("--listen takes ADDRESS:PORT, e.g. 127.0.0.1:8631 or [::1]:8631");
  }
  const std::string_view portText = text.substr(colon + 1);
  unsigned port = 0;
  const auto [end, failed] =
      std::from_chars(portText.data(), portText.data() + portText.size(), port);
  // from_chars stops at the first character that is no digit, so end must be the end of the text:
  // "80x" is refused. The range is checked before the cast to uint16_t, which would turn 65536
  // into 0, the port that lets the system choose.
  if (failed != std::errc() || end != portText.data() + portText.size() || port > 65535) {
    return Refused("--listen: the port must be a number from 0 to 65535");
  }
  std::string host(text.substr(0, colon));
  ListenAddress where;
  // The brackets alone choose IPv6. "::1:8631" without them leaves the host "::1", which the IPv4
  // branch refuses, as it does an empty host.
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    auto *in6 = reinterpret_cast<sockaddr_in6 *>(&where.address);
    in6->sin6_family = AF_INET6;
    in6->sin6_port = htons(static_cast<uint16_t>(port));
    if (inet_pton(AF_INET6, host.substr(1, host.size() - 2).c_str(), &in6->sin6_addr) != 1) {
      return Refused("--listen: not an IPv6 address: " + host);
    }
    where.length = sizeof(sockaddr_in6);
    return where;
  }
  auto *in4 = reinterpret_cast<sockaddr_in *>(&where.address);
  in4->sin_family = AF_INET;
  in4->sin_port = htons(static_cast<uint16_t>(port));
  if (inet_pton(AF_INET, host.c_str(), &in4->sin_addr) != 1) {
    return Refused("--listen: not a numeric IP address (host names are not looked up): " + host);
  }
  where.length = sizeof(sockaddr_in);
  return where;
}

host::Result<ListenAddress> UnixListen(std::string_view path) {
  ListenAddress where;
  auto *un = reinterpret_cast<sockaddr_un *>(&where.address);
  // One byte of sun_path is kept for the closing zero, which memcpy below does not copy: it is
  // there because address starts zeroed. A zero inside the path would cut it short in the calls
  // that take C strings.
  if (path.empty() || path.size() >= sizeof un->sun_path || path.find('\0') != path.npos) {
    return Refused("--socket: the path must be 1 to " + std::to_string(sizeof un->sun_path - 1) +
                   " bytes");
  }
  un->sun_family = AF_UNIX;
  std::memcpy(un->sun_path, path.data(), path.size());
  where.length = sizeof(sockaddr_un);
  where.unixPath = std::string(path);
  return where;
}

bool IsLoopback(const ListenAddress &where) {
  if (!where.unixPath.empty()) {
    return true;
  }
  if (where.address.ss_family == AF_INET6) {
    const auto *in6 = reinterpret_cast<const sockaddr_in6 *>(&where.address);
    return IN6_IS_ADDR_LOOPBACK(&in6->sin6_addr);
  }
  const auto *in4 = reinterpret_cast<const sockaddr_in *>(&where.address);
  return (ntohl(in4->sin_addr.s_addr) >> 24) == 127;
}

host::Result<Listening> Listen(const ListenAddress &where) {
  const int family = where.address.ss_family;
  UniqueFd fd(socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) {
    return Errno("cannot make a socket");
  }
  if (family == AF_UNIX) {
    const auto &un = reinterpret_cast<const sockaddr_un &>(where.address);
    struct stat st {};
    // lstat looks at the path itself and does not follow it, so a symbolic link is refused even
    // when it leads to a socket.
    if (lstat(where.unixPath.c_str(), &st) == 0) {
      if (!S_ISSOCK(st.st_mode)) {
        return Refused("cannot listen on " + where.unixPath + ": it exists and is not a socket");
      }
      if (SomeoneListens(un)) {
        return Refused("cannot listen on " + where.unixPath + ": another server answers there");
      }
      (void)unlink(where.unixPath.c_str());
    }
  } else {
    // Lets a restarted server bind its port again while connections of the previous run are still
    // in TIME_WAIT.
    const int on = 1;
    (void)setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    // An IPv6 socket takes IPv6 only, so "[::]" leaves the same port free for IPv4.
    if (family == AF_INET6) {
      (void)setsockopt(fd.get(), IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
    }
  }
  if (bind(fd.get(), reinterpret_cast<const sockaddr *>(&where.address), where.length) != 0) {
    return Errno("cannot listen on " + Shown(where));
  }
  // bind creates the file, so its mode can be set only now; it is set before listen, as no client
  // can connect until then.
  if (family == AF_UNIX && chmod(where.unixPath.c_str(), 0660) != 0) {
    return Errno("cannot set the mode of " + where.unixPath);
  }
  if (listen(fd.get(), kListenBacklog) != 0) {
    return Errno("cannot listen on " + Shown(where));
  }
  // With port 0 the real port is known only after bind, so the address shown is read back from the
  // socket.
  ListenAddress bound = where;
  if (family != AF_UNIX) {
    bound.length = sizeof bound.address;
    (void)getsockname(fd.get(), reinterpret_cast<sockaddr *>(&bound.address), &bound.length);
  }
  return Listening{std::move(fd), Shown(bound)};
}

}  // namespace tandril::serve
