// Where the server listens: an IP address and port (loopback unless another is named), or a
// Unix socket for a reverse proxy on the same machine.
#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/unique_fd.h"

namespace tandril::serve {

inline constexpr uint16_t kDefaultPort = 8631;
inline constexpr std::string_view kDefaultListen = "127.0.0.1:8631";
inline constexpr int kListenBacklog = 64;

struct ListenAddress {
  sockaddr_storage address{};
  socklen_t length = 0;
  std::string unixPath;  // set for a Unix socket
};

// "ADDRESS:PORT" with a numeric IPv4 address or a bracketed IPv6 one ("[::1]:8631"); port 0
// lets the system choose. Host names are not looked up. nullopt with *error set otherwise.
[[nodiscard]] std::optional<ListenAddress> ParseListen(std::string_view text, std::string *error);
[[nodiscard]] std::optional<ListenAddress> UnixListen(std::string_view path, std::string *error);

// True for 127.0.0.0/8 and ::1 (and a Unix socket): reachable from this machine only.
[[nodiscard]] bool IsLoopback(const ListenAddress &where);

// A listening socket (close-on-exec) at where. A Unix socket's file is replaced only when it is
// a socket nobody answers on (left from an earlier run), and is made mode 0660. Sets *shown to
// what was bound ("http://127.0.0.1:41234/", "unix:/run/tandril/serve.sock").
[[nodiscard]] UniqueFd Listen(const ListenAddress &where, std::string *shown, std::string *error);

}  // namespace tandril::serve
