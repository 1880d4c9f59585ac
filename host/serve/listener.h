// Where the server listens: an IP address and port (loopback unless another is named), or a
// Unix socket for a reverse proxy on the same machine.
#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "base/unique_fd.h"
#include "common/result.h"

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
// lets the system choose. Host names are not looked up. Otherwise the Error says what is wrong
// with the option.
[[nodiscard]] host::Result<ListenAddress> ParseListen(std::string_view text);
[[nodiscard]] host::Result<ListenAddress> UnixListen(std::string_view path);

// True for 127.0.0.0/8 and ::1 (and a Unix socket): reachable from this machine only.
[[nodiscard]] bool IsLoopback(const ListenAddress &where);

struct Listening {
  UniqueFd socket;
  std::string shown;  // what was bound: "http://127.0.0.1:41234/", "unix:/run/tandril/serve.sock"
};

// A listening socket (close-on-exec) at where. A Unix socket's file is replaced only when it is
// a socket nobody answers on (left from an earlier run), and is made mode 0660.
[[nodiscard]] host::Result<Listening> Listen(const ListenAddress &where);

}  // namespace tandril::serve
