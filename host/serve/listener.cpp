/*
 * Turns a listen setting into a listening socket. ParseListen and UnixListen check the text and
 * fill a ListenAddress without opening anything; Listen then makes, binds and starts the socket
 * from it. One sockaddr_storage holds any of the three families: ss_family tells which, length is
 * the size to bind with, and a non-empty unixPath marks the Unix case. *shown is written only on
 * success.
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

std::string Errno(const std::string &what) {
  return what + ": " + std::strerror(errno);
}

std::string Shown(const ListenAddress &where) {
  if (!where.unixPath.empty()) {
    return "unix:" + where.unixPath;
  }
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
  UniqueFd probe(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  return probe.valid() &&
         connect(probe.get(), reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0;
}

}  // namespace

std::optional<ListenAddress> ParseListen(std::string_view text, std::string *error) {
  // The last colon splits address from port, since an IPv6 address has colons of its own:
  // "[::1]:8631" gives "[::1]" and "8631".
  const size_t colon = text.rfind(':');
  if (colon == std::string_view::npos || colon + 1 == text.size()) {
    *error = "--listen takes ADDRESS:PORT, e.g. 127.0.0.1:8631 or [::1]:8631";
    return std::nullopt;
  }
  const std::string_view portText = text.substr(colon + 1);
  unsigned port = 0;
  // No sign or leading space is taken for an unsigned, and end must reach the last character, so
  // "+80" and "80x" are refused.
  const auto [end, failed] =
      std::from_chars(portText.data(), portText.data() + portText.size(), port);
  if (failed != std::errc() || end != portText.data() + portText.size() || port > 65535) {
    *error = "--listen: the port must be a number from 0 to 65535";
    return std::nullopt;
  }
  std::string host(text.substr(0, colon));
  ListenAddress where;
  // Only a bracketed host is read as IPv6: a bare "::1:8631" splits into "::1" and "8631" and then
  // fails as IPv4.
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    auto *in6 = reinterpret_cast<sockaddr_in6 *>(&where.address);
    in6->sin6_family = AF_INET6;
    in6->sin6_port = htons(static_cast<uint16_t>(port));
    if (inet_pton(AF_INET6, host.substr(1, host.size() - 2).c_str(), &in6->sin6_addr) != 1) {
      *error = "--listen: not an IPv6 address: " + host;
      return std::nullopt;
    }
    where.length = sizeof(sockaddr_in6);
    return where;
  }
  auto *in4 = reinterpret_cast<sockaddr_in *>(&where.address);
  in4->sin_family = AF_INET;
  in4->sin_port = htons(static_cast<uint16_t>(port));
  if (inet_pton(AF_INET, host.c_str(), &in4->sin_addr) != 1) {
    *error = "--listen: not a numeric IP address (host names are not looked up): " + host;
    return std::nullopt;
  }
  where.length = sizeof(sockaddr_in);
  return where;
}

std::optional<ListenAddress> UnixListen(std::string_view path, std::string *error) {
  ListenAddress where;
  auto *un = reinterpret_cast<sockaddr_un *>(&where.address);
  // One byte of sun_path is kept for the closing null, which the zeroed storage supplies. A null
  // inside the path is refused because the system would end the name there.
  if (path.empty() || path.size() >= sizeof un->sun_path || path.find('\0') != path.npos) {
    *error =
        "--socket: the path must be 1 to " + std::to_string(sizeof un->sun_path - 1) + " bytes";
    return std::nullopt;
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

UniqueFd Listen(const ListenAddress &where, std::string *shown, std::string *error) {
  const int family = where.address.ss_family;
  UniqueFd fd(socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) {
    *error = Errno("cannot make a socket");
    return {};
  }
  if (family == AF_UNIX) {
    const auto &un = reinterpret_cast<const sockaddr_un &>(where.address);
    struct stat st {};
    // lstat does not follow a symbolic link, so a link is refused as not a socket. A stale file
    // has to go first because bind fails on a path that exists.
    if (lstat(where.unixPath.c_str(), &st) == 0) {
      if (!S_ISSOCK(st.st_mode)) {
        *error = "cannot listen on " + where.unixPath + ": it exists and is not a socket";
        return {};
      }
      if (SomeoneListens(un)) {
        *error = "cannot listen on " + where.unixPath + ": another server answers there";
        return {};
      }
      (void)unlink(where.unixPath.c_str());
    }
  } else {
    // Lets a restarted server bind while connections of the earlier run are still in TIME_WAIT.
    const int on = 1;
    (void)setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (family == AF_INET6) {
      (void)setsockopt(fd.get(), IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
    }
  }
  if (bind(fd.get(), reinterpret_cast<const sockaddr *>(&where.address), where.length) != 0) {
    *error = Errno("cannot listen on " + Shown(where));
    return {};
  }
  // The mode is set between bind, which makes the file, and listen: until listen runs a connect is
  // refused, so no client gets in under the mode the umask gave.
  if (family == AF_UNIX && chmod(where.unixPath.c_str(), 0660) != 0) {
    *error = Errno("cannot set the mode of " + where.unixPath);
    return {};
  }
  if (listen(fd.get(), kListenBacklog) != 0) {
    *error = Errno("cannot listen on " + Shown(where));
    return {};
  }
  ListenAddress bound = where;
  // Port 0 is replaced by the port the system chose, which *shown has to name.
  if (family != AF_UNIX) {
    bound.length = sizeof bound.address;
    (void)getsockname(fd.get(), reinterpret_cast<sockaddr *>(&bound.address), &bound.length);
  }
  *shown = Shown(bound);
  return fd;
}

}  // namespace tandril::serve
