#include "net/socket_close.h"

#include <errno.h>
#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>

#include "time/deadline.h"

namespace tandril::net {
namespace {

constexpr std::uint64_t kAckCheckMs = 10;

// Bytes sent but not yet acknowledged by the peer; -1 when the socket cannot tell.
int Unacknowledged(int fd) {
  int queued = 0;
  return ioctl(fd, SIOCOUTQ, &queued) == 0 ? queued : -1;
}

}  // namespace

void CloseDrained(int fd, std::uint32_t drainMs) {
  if (fd < 0) {
    return;
  }
  if (shutdown(fd, SHUT_WR) == 0) {
    const posix::Deadline deadline = posix::DeadlineAfter(drainMs);
    std::array<char, 512> sink{};
    for (std::uint64_t left = posix::RemainingNs(deadline); left > 0;
         left = posix::RemainingNs(deadline)) {
      // Reading empties what the printer sent, so the close below sends no reset.
      const ssize_t got = recv(fd, sink.data(), sink.size(), MSG_DONTWAIT);
      if (got == 0) {
        break;  // the printer closed its side: it has everything
      }
      if (got > 0) {
        continue;
      }
      if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
        break;  // reset or gone: nothing more to save
      }
      if (Unacknowledged(fd) == 0) {
        break;  // every byte acknowledged, and nothing unread
      }
      // Wake when the printer sends, or at the next look at the acknowledgements.
      pollfd watch{fd, POLLIN, 0};
      const timespec limit =
          posix::ToTimespec(std::min<std::uint64_t>(left, kAckCheckMs * 1'000'000));
      (void)ppoll(&watch, 1, &limit, nullptr);
    }
  }
  close(fd);  // Linux frees the descriptor even when close reports an error
}

}  // namespace tandril::net
