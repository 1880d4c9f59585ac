#include "common/service_notify.h"

#include <stddef.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "base/unique_fd.h"

namespace tandril::host {
namespace {

// The status is a single line: a line end would start another assignment.
std::string OneLine(std::string_view text) {
  std::string line(text);
  for (char &c : line) {
    if (c == '\n' || c == '\r') {
      c = ' ';
    }
  }
  return line;
}

// The service manager's notification protocol: one datagram to the socket NOTIFY_SOCKET
// names, a path or, after '@', an abstract name. Without the variable (not run as a
// service) nothing is sent; a manager that does not take it changes nothing for the caller.
void Notify(const std::string &message) {
  const char *where = std::getenv("NOTIFY_SOCKET");
  if (where == nullptr || (where[0] != '/' && where[0] != '@')) {
    return;
  }
  sockaddr_un address{};
  const std::size_t length = std::strlen(where);
  if (length >= sizeof address.sun_path) {
    return;
  }
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, where, length);
  if (address.sun_path[0] == '@') {
    address.sun_path[0] = '\0';
  }
  const UniqueFd fd(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) {
    return;
  }
  (void)sendto(fd.get(), message.data(), message.size(), MSG_NOSIGNAL,
               reinterpret_cast<const sockaddr *>(&address),
               static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + length));
}

}  // namespace

void NotifyReady(std::string_view status) {
  Notify("READY=1\nSTATUS=" + OneLine(status));
}

void NotifyStatus(std::string_view status) {
  Notify("STATUS=" + OneLine(status));
}

void NotifyStopping() {
  Notify("STOPPING=1");
}

}  // namespace tandril::host
