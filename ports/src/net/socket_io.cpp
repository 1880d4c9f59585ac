/*
 * Moves bytes over a socket until the buffer is done, the time is up or the connection ends.
 * Sending and receiving share one loop: try at once without blocking, sort the result, and wait
 * with ppoll only when nothing could move. A total deadline bounds the waits, and a receive can
 * also be given a limit on the silence between pieces. Running out of time is not an error: the
 * caller gets kOk with the count so far, which may be 0.
 */
#include "net/socket_io.h"

#include <errno.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>

namespace tandril::net {
namespace {

// What one attempt came to; only kWait lets the loop sleep before the next.
enum class Step { kMoved, kWait, kClosed, kFailed };

struct Tried {
  Step step;
  std::size_t moved;
  int err;
};

// Must be called straight after the system call, since it reads errno for a negative result.
Tried Classify(ssize_t result, bool receiving) {
  if (result > 0) {
    return {Step::kMoved, static_cast<std::size_t>(result), 0};
  }
  if (result == 0) {
    // recv: the peer's end of stream. send of a non-empty buffer never returns 0.
    return {receiving ? Step::kClosed : Step::kWait, 0, 0};
  }
  const int err = errno;
  if (err == EAGAIN || err == EWOULDBLOCK || err == EINTR) {
    return {Step::kWait, 0, err};
  }
  if (err == EPIPE) {
    return {Step::kClosed, 0, err};  // our own send after the peer's orderly close
  }
  return {Step::kFailed, 0, err};
}

// Waits until `fd` is ready for `events` or `deadline` passes; false once it has passed.
// A hang-up or an error shows as ready: the next attempt says which.
bool Await(int fd, short events, const posix::Deadline &deadline) {
  // The time left is worked out anew each round, so signals do not stretch the wait.
  for (std::uint64_t left = posix::RemainingNs(deadline); left > 0;
       left = posix::RemainingNs(deadline)) {
    pollfd watch{fd, events, 0};
    const timespec limit = posix::ToTimespec(left);
    const int ready = ppoll(&watch, 1, &limit, nullptr);
    if (ready > 0) {
      return true;
    }
    if (ready < 0 && errno != EINTR) {
      return true;  // let the attempt report it
    }
  }
  return false;
}

// `attempt` gets the number of bytes already moved and makes one system call for the rest.
template <typename Attempt, typename GetLimits>
SocketIo Transfer(int fd, short events, std::size_t count, GetLimits getLimits, bool receiving,
                  posix::MonotonicClock clock, Attempt attempt) {
  // A recv into an empty buffer returns 0, which would be taken for the peer's end of stream.
  if (count == 0) {
    return {SocketIoStatus::kOk, 0, 0};
  }
  std::size_t done = 0;
  Tried now = Classify(attempt(done), receiving);
  if (now.step == Step::kMoved && now.moved >= count) {
    return {SocketIoStatus::kOk, count, 0};
  }
  // The limits and the clock are read only for a transfer that has to wait.
  const SocketLimits limits = getLimits();
  const posix::Deadline total = posix::DeadlineAfter(limits.budgetMs, clock);
  // The gap limit starts out as the total one, so the first byte may take the whole budget. With a
  // budget of 5000 ms and an interval of 50 ms, 50 ms of silence ends the transfer only after
  // something has moved.
  posix::Deadline gap = total;
  // Each `continue` below runs the loop's last clause and so makes another attempt. The deadlines
  // are looked at only before a wait: bytes that are ready at once are still moved after the time
  // is up.
  for (;; now = Classify(attempt(done), receiving)) {
    switch (now.step) {
      case Step::kMoved:
        done += now.moved;
        if (done >= count) {
          return {SocketIoStatus::kOk, count, 0};
        }
        // An interval of 0 sets no limit on gaps.
        if (limits.intervalMs != 0) {
          gap = posix::DeadlineAfter(limits.intervalMs, clock);
        }
        continue;
      case Step::kClosed:
      case Step::kFailed:
        // What moved before the failure is handed back; the failure shows at the next call.
        if (done > 0) {
          return {SocketIoStatus::kOk, done, 0};
        }
        return {now.step == Step::kClosed ? SocketIoStatus::kClosed : SocketIoStatus::kFailed, 0,
                now.err};
      case Step::kWait:
        break;
    }
    // A signal says nothing about readiness, so the call is repeated without a wait.
    if (now.err == EINTR) {
      continue;
    }
    // Whichever deadline comes first ends the wait.
    const posix::Deadline &until = gap.endNs < total.endNs ? gap : total;
    if (!Await(fd, events, until)) {
      return {SocketIoStatus::kOk, done, 0};
    }
  }
}

template <typename GetLimits>
SocketIo Receive(int fd, std::span<std::byte> buffer, GetLimits limits,
                 posix::MonotonicClock clock) {
  // MSG_DONTWAIT keeps the call from blocking even on a blocking descriptor, so the waiting stays
  // in Await.
  return Transfer(fd, POLLIN, buffer.size(), limits, true, clock, [&](std::size_t done) {
    return recv(fd, buffer.data() + done, buffer.size() - done, MSG_DONTWAIT);
  });
}

template <typename GetLimits>
SocketIo Send(int fd, std::span<const std::byte> bytes, GetLimits limits,
              posix::MonotonicClock clock) {
  return Transfer(fd, POLLOUT, bytes.size(), limits, false, clock, [&](std::size_t done) {
    // With MSG_NOSIGNAL a closed connection gives EPIPE, which Classify handles, and not a SIGPIPE
    // that would by default end the process.
    return send(fd, bytes.data() + done, bytes.size() - done, MSG_DONTWAIT | MSG_NOSIGNAL);
  });
}

}  // namespace

SocketIo ReceiveWithin(int fd, std::span<std::byte> buffer, SocketLimits limits,
                       posix::MonotonicClock clock) {
  return Receive(
      fd, buffer, [&] { return limits; }, clock);
}

SocketIo SendWithin(int fd, std::span<const std::byte> bytes, SocketLimits limits,
                    posix::MonotonicClock clock) {
  return Send(
      fd, bytes, [&] { return limits; }, clock);
}

// `timeouts` is asked at most once, and not at all if the first attempt fills the buffer.
SocketIo ReceiveWithin(int fd, std::span<std::byte> buffer, ports::TimeoutSource timeouts) {
  const auto limits = [&] {
    const ports::Timeouts t = timeouts();
    return SocketLimits{posix::TransferBudgetMs(t.readConstantMs, t.readPerByteMs, buffer.size()),
                        t.readIntervalMs};
  };
  return Receive(fd, buffer, limits, posix::MonotonicNowNs);
}

SocketIo SendWithin(int fd, std::span<const std::byte> bytes, ports::TimeoutSource timeouts) {
  const auto limits = [&] {
    const ports::Timeouts t = timeouts();
    // No interval for sending: only the total budget limits the pauses between pieces.
    return SocketLimits{posix::TransferBudgetMs(t.writeConstantMs, t.writePerByteMs, bytes.size()),
                        0};
  };
  return Send(fd, bytes, limits, posix::MonotonicNowNs);
}

}  // namespace tandril::net
