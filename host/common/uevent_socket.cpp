#include "common/uevent_socket.h"

#include <linux/netlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <span>

#include "common/uevent.h"

namespace tandril::host {
namespace {

constexpr unsigned kKernelGroup = 1;     // the kernel's own events
constexpr unsigned kUdevGroup = 2;       // udevd's, after it has handled one
constexpr int kReceiveBuffer = 1 << 20;  // a burst of a hub's worth of devices
constexpr std::size_t kMessageMax = 8192;

Error Why(const char *what, int err) {
  return Error{ErrorKind::kFailed, std::string(what) + ": " + std::strerror(err), err};
}

// The kernel sends from port 0; udevd from its own port, as root. Anyone else could forge
// events, which would at most cost a discovery, but is not listened to.
bool FromTrustedSender(const sockaddr_nl &from, const msghdr &header) {
  if (from.nl_pid == 0) {
    return true;
  }
  for (cmsghdr *c = CMSG_FIRSTHDR(&header); c != nullptr;
       c = CMSG_NXTHDR(const_cast<msghdr *>(&header), c)) {
    if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_CREDENTIALS &&
        c->cmsg_len >= CMSG_LEN(sizeof(ucred))) {
      ucred credentials{};
      std::memcpy(&credentials, CMSG_DATA(c), sizeof credentials);
      return credentials.uid == 0;
    }
  }
  return false;
}

}  // namespace

Result<UniqueFd> OpenUeventSocket() {
  UniqueFd fd(
      socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_KOBJECT_UEVENT));
  if (!fd.valid()) {
    return Why("cannot open the kernel's device event socket", errno);
  }
  const int on = 1;
  // Needs privileges beyond the default; a smaller buffer still works.
  if (setsockopt(fd.get(), SOL_SOCKET, SO_RCVBUFFORCE, &kReceiveBuffer, sizeof kReceiveBuffer) !=
      0) {
    (void)setsockopt(fd.get(), SOL_SOCKET, SO_RCVBUF, &kReceiveBuffer, sizeof kReceiveBuffer);
  }
  if (setsockopt(fd.get(), SOL_SOCKET, SO_PASSCRED, &on, sizeof on) != 0) {
    return Why("cannot ask for the senders of device events", errno);
  }
  sockaddr_nl address{};
  address.nl_family = AF_NETLINK;
  address.nl_groups = kKernelGroup | kUdevGroup;
  if (bind(fd.get(), reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
    return Why("cannot listen to the kernel's device events", errno);
  }
  return fd;
}

Result<UeventDrain> DrainUevents(int fd) {
  UeventDrain drain;
  std::array<char, kMessageMax> buffer;
  alignas(cmsghdr) std::array<char, CMSG_SPACE(sizeof(ucred))> control;
  while (true) {
    sockaddr_nl from{};
    iovec io{buffer.data(), buffer.size()};
    msghdr header{};
    header.msg_name = &from;
    header.msg_namelen = sizeof from;
    header.msg_iov = &io;
    header.msg_iovlen = 1;
    header.msg_control = control.data();
    header.msg_controllen = control.size();
    const ssize_t n = recvmsg(fd, &header, MSG_DONTWAIT);
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      if (errno == ENOBUFS) {
        drain.overrun = true;  // some were lost; the socket still works
        continue;
      }
      if (errno != EAGAIN && errno != EWOULDBLOCK) {
        return Why("reading device events failed", errno);
      }
      return drain;
    }
    if ((header.msg_flags & MSG_TRUNC) != 0 || !FromTrustedSender(from, header)) {
      continue;
    }
    Uevent event;
    if (ParseUevent(std::span<const char>(buffer.data(), static_cast<std::size_t>(n)), event) &&
        ConcernsPrinters(event)) {
      ++drain.printerEvents;
    }
  }
}

}  // namespace tandril::host
