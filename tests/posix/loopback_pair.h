// Test support for the socket tests: a TCP listener on a free loopback port and connected
// pairs through it, so each test plays the printer on the accepted end.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

#include "base/unique_fd.h"
#include "net/socket_address.h"

namespace tandril::testsupport {

class LoopbackListener {
 public:
  LoopbackListener() {
    fd_.reset(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (bind(fd_.get(), reinterpret_cast<sockaddr *>(&address), sizeof address) == 0 &&
        listen(fd_.get(), 8) == 0 &&
        getsockname(fd_.get(), reinterpret_cast<sockaddr *>(&address), &size) == 0) {
      port_ = ntohs(address.sin_port);
    }
  }
  [[nodiscard]] std::uint16_t port() const { return port_; }
  [[nodiscard]] net::Address address() const {
    net::Address out;
    auto *v4 = reinterpret_cast<sockaddr_in *>(&out.storage);
    v4->sin_family = AF_INET;
    v4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    v4->sin_port = htons(port_);
    out.length = sizeof *v4;
    return out;
  }
  [[nodiscard]] UniqueFd Accept() const {
    return UniqueFd(accept4(fd_.get(), nullptr, nullptr, SOCK_CLOEXEC));
  }
  // Stops listening: the port then refuses connections.
  void Close() { fd_.reset(); }

 private:
  UniqueFd fd_;
  std::uint16_t port_ = 0;
};

// A port on which nothing listens (bound once, then let go).
inline std::uint16_t ClosedLoopbackPort() {
  LoopbackListener probe;
  return probe.port();
}

// Makes the next close of `fd` reset the connection instead of ending it.
inline void ResetOnClose(int fd) {
  const linger hard{1, 0};
  setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
}

// Shrinks a socket's receive buffer, so that a writer fills it quickly.
inline void SmallReceiveBuffer(int fd) {
  const int size = 4096;
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
}

}  // namespace tandril::testsupport
