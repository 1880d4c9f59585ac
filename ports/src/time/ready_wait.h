// Waiting for one descriptor to be ready, for the length of one transfer.
//
// Where the descriptor can be watched by epoll, the wait is epoll's: its timeout ends the
// wait without asking the device again, where poll() asks every descriptor once more as its
// timeout runs out. For a FUSE device that last question is a round trip to the device's
// server after the deadline, and on busy cores the server runs late. The one question epoll
// asks comes as the watch is set up, within the transfer's time. A descriptor epoll refuses
// (a regular file, a driver without poll, such as lp) is waited on with ppoll as before.
#pragma once

#include <time.h>

namespace tandril::posix {

class ReadyWait {
 public:
  // Watches `fd` for `events` (POLLIN or POLLOUT).
  ReadyWait(int fd, short events);
  ~ReadyWait();
  ReadyWait(const ReadyWait &) = delete;
  ReadyWait &operator=(const ReadyWait &) = delete;

  // Waits at most `limit`: > 0 ready, with what poll() would report in `revents` (POLLIN,
  // POLLOUT, POLLHUP, POLLERR, POLLNVAL); 0 when the time ran out; < 0 failed, with errno.
  int Wait(const timespec &limit, short &revents);

  // Whether epoll watches the descriptor (for tests).
  [[nodiscard]] bool watchedByEpoll() const { return epoll_ >= 0; }

 private:
  int fd_;
  short events_;
  int epoll_ = -1;  // -1: ppoll on fd_
};

}  // namespace tandril::posix
