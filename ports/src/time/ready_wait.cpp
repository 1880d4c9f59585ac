/*
 * Waits for one descriptor through an epoll set built once in the constructor, or through ppoll
 * when that setup fails. Both ways report their result as poll bits.
 */
#include "time/ready_wait.h"

#include <poll.h>
#include <sys/epoll.h>
#include <unistd.h>

#include <cstdint>

namespace tandril::posix {
namespace {

short ToPollEvents(std::uint32_t events) {
  short revents = 0;
  revents |= (events & EPOLLIN) != 0 ? POLLIN : 0;
  revents |= (events & EPOLLOUT) != 0 ? POLLOUT : 0;
  revents |= (events & EPOLLHUP) != 0 ? POLLHUP : 0;
  revents |= (events & EPOLLERR) != 0 ? POLLERR : 0;
  return revents;
}

}  // namespace

ReadyWait::ReadyWait(int fd, short events) : fd_(fd), events_(events) {
  epoll_ = epoll_create1(EPOLL_CLOEXEC);
  if (epoll_ < 0) {
    return;
  }
  epoll_event interest{};
  // One direction is watched, input winning if both are given; epoll reports hang-up and error
  // unasked.
  interest.events = (events & POLLIN) != 0 ? EPOLLIN : EPOLLOUT;
  if (epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &interest) != 0) {
    close(epoll_);
    // Sends Wait to ppoll and keeps the destructor from closing the descriptor twice.
    epoll_ = -1;
  }
}

ReadyWait::~ReadyWait() {
  if (epoll_ >= 0) {
    close(epoll_);
  }
}

int ReadyWait::Wait(const timespec &limit, short &revents) {
  revents = 0;
  if (epoll_ < 0) {
    pollfd watch{fd_, events_, 0};
    const int ready = ppoll(&watch, 1, &limit, nullptr);
    revents = watch.revents;
    return ready;
  }
  epoll_event got{};
  const int ready = epoll_pwait2(epoll_, &got, 1, &limit, nullptr);
  if (ready > 0) {
    revents = ToPollEvents(got.events);
  }
  return ready;
}

}  // namespace tandril::posix
