// The device_file driver's transfers: one read or one write, bounded by the channel's
// timeouts.
//
// Descriptors are non-blocking; the wait between attempts is a readiness wait (ready_wait.h)
// against a deadline on the monotonic clock, asked for so that it ends on the deadline with
// one wake-up. Some drivers'
// poll always says ready (the parallel-port lp driver has none): when an attempt moves nothing
// right after poll said ready, the next wait is a short sleep instead, so such a port is retried
// every kLyingPollStepMs, never spun on.
#include <errno.h>
#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <optional>

#include "device/parport_probe.h"
#include "ports/drivers/device_file.h"
#include "ports/errno_map.h"
#include "time/deadline.h"
#include "time/ready_wait.h"
#include "time/timer_slack.h"

namespace tandril::ports {
namespace {

constexpr std::uint64_t kLyingPollStepMs = 1;
constexpr std::uint64_t kNsPerMs = 1'000'000;
// A wait the kernel ended this close to its deadline (its timer went early with another
// one, within the allowance) finishes on the clock: another sleep would need another
// wake-up, which on busy cores can come a whole slice late.
constexpr std::uint64_t kFinishOnClockNs = 100'000;

enum class Wait { kTryAgain, kExpired, kFailed };

// What poll said last, carried between waits of one transfer.
struct PollState {
  bool saidReady = false;  // the last wait ended on poll's word
  bool hungUp = false;     // ... and it reported a hang-up or an error
};

// Waits for `fd` to be ready for `events`, at most until `deadline`. Called when an attempt
// moved nothing, with the thread's slack made fine. An interrupted wait just returns: the
// caller tries again and the deadline, unchanged, decides.
Wait WaitFor(posix::ReadyWait &ready, const posix::Deadline &deadline, PollState &poll,
             const posix::FineTimerSlack &slack) {
  const std::uint64_t remaining = posix::RemainingNs(deadline);
  if (remaining == 0) {
    return Wait::kExpired;
  }
  if (poll.saidReady && poll.hungUp) {
    // Hung up and still nothing moves (a terminal whose other side closed reads as end of
    // file): the device is gone.
    return Wait::kFailed;
  }
  if (poll.saidReady) {
    poll.saidReady = false;
    const timespec step = posix::ToTimespec(std::min(remaining, kLyingPollStepMs * kNsPerMs));
    nanosleep(&step, nullptr);
    return Wait::kTryAgain;
  }
  bool first = true;
  for (std::uint64_t left = remaining; left > 0; left = posix::RemainingNs(deadline)) {
    // The kernel may end a poll late by a fraction of its timeout: the timeout asked for
    // leaves room for it, so the poll wakes once, by the deadline. A poll that ended early
    // all the same waits out the short rest, with no attempt between: on the clock when it
    // is very short, and then only asks whether the device has become ready.
    timespec limit = posix::ToTimespec(slack.PollTimeoutNs(left));
    if (!first && left <= kFinishOnClockNs) {
      while (posix::RemainingNs(deadline) > 0) {
      }
      limit = timespec{0, 0};
    }
    first = false;
    short revents = 0;
    const int got = ready.Wait(limit, revents);
    if (got < 0) {
      return posix::TransferFailure(errno) == posix::IoErrno::kRetry ? Wait::kTryAgain
                                                                     : Wait::kFailed;
    }
    if (got > 0) {
      if ((revents & POLLNVAL) != 0) {
        return Wait::kFailed;
      }
      // Readable, writable, hung up or in error: the next attempt says which.
      poll.saidReady = true;
      poll.hungUp = (revents & (POLLHUP | POLLERR)) != 0;
      return Wait::kTryAgain;
    }
  }
  return Wait::kExpired;
}

// Sleeps until the deadline has passed; interruptions do not end it early.
void SleepUntil(const posix::Deadline &deadline) {
  for (std::uint64_t left = posix::RemainingNs(deadline); left > 0;
       left = posix::RemainingNs(deadline)) {
    const timespec step = posix::ToTimespec(left);
    nanosleep(&step, nullptr);
  }
}

// An error after bytes have moved ends the transfer as a success with what moved, as a
// POSIX write does; the error shows on the next call. So a caller that retries a failed
// write never sends bytes twice, and a read never drops bytes it already took.
Transfer Failed(std::size_t done) {
  return done > 0 ? Transfer{TransferStatus::kOk, static_cast<std::uint32_t>(done)}
                  : Transfer{TransferStatus::kFailed, 0};
}

// How long a transfer may take in all, and (reads only, 0 for none) how long after a byte
// it ends when no other follows.
struct Limits {
  std::uint64_t budgetMs;
  std::uint32_t intervalMs;
};

// What one attempt returned, with its errno when it failed.
struct Attempted {
  ssize_t moved;
  int err;
};

template <typename Attempt>
Attempted Try(Attempt &attempt, std::size_t done) {
  const ssize_t moved = attempt(done);
  return {moved, moved < 0 ? errno : 0};
}

// The rest of a transfer whose first attempt did not move the `count` bytes it waits for
// (an attempt may move more, up to the room it was given: a read taking what the device
// holds): `first` is what that attempt returned. The deadline starts at `beganNs` when the transfer
// read the clock before its first attempt, else now, after that attempt, so the wait it bounds is
// never shorter than the timeout. `attempt` moves bytes from `done` on and returns what
// read()/write() returned; `classify` says what its errno means; `limits` gives the handle's Limits
// for this transfer. Kept out of line: the path that does not wait stays short.
template <typename Attempt, typename Classify, typename GetLimits>
[[gnu::noinline]] Transfer Continue(int fd, short events, std::size_t count, Attempted first,
                                    std::uint64_t beganNs, GetLimits limits, Attempt attempt,
                                    Classify classify) {
  const Limits bounds = limits();
  const posix::Deadline total = beganNs != 0 ? posix::DeadlineAfterStart(beganNs, bounds.budgetMs)
                                             : posix::DeadlineAfter(bounds.budgetMs);
  posix::Deadline gap = total;
  PollState poll;
  // Taken at the first wait, kept to the end of the transfer.
  std::optional<posix::FineTimerSlack> fineSlack;
  std::optional<posix::ReadyWait> ready;
  std::size_t done = 0;
  for (Attempted now = first;; now = Try(attempt, done)) {
    if (now.moved > 0) {
      done += static_cast<std::size_t>(now.moved);
      if (done >= count) {
        break;
      }
      poll = PollState{};
      if (bounds.intervalMs != 0) {
        gap = posix::DeadlineAfter(bounds.intervalMs);
      }
      continue;
    }
    const posix::Deadline &until = gap.endNs < total.endNs ? gap : total;
    // Nothing moved: 0 (end of file on a file or FIFO: nothing yet) waits as EAGAIN does.
    const posix::IoErrno what = now.moved < 0 ? classify(now.err) : posix::IoErrno::kWait;
    if (what == posix::IoErrno::kRetry) {
      continue;
    }
    if (what == posix::IoErrno::kFailed) {
      return Failed(done);
    }
    // Out of time: nothing to wait for, so the thread's slack and slice are left alone (a
    // read of what is there now has no time at all).
    if (posix::Expired(until)) {
      break;
    }
    if (what == posix::IoErrno::kSilent) {
      // Another attempt would only be refused again, and late: the transfer ends on
      // time with what came.
      if (!fineSlack) {
        fineSlack.emplace();
      }
      SleepUntil(until);
      break;
    }
    // Nothing moved now (EAGAIN, or 0: end of file on a file or FIFO, nothing yet).
    if (!fineSlack) {
      fineSlack.emplace();
    }
    if (!ready) {
      ready.emplace(fd, events);
    }
    const Wait waited = WaitFor(*ready, until, poll, *fineSlack);
    if (waited == Wait::kExpired) {
      break;
    }
    if (waited == Wait::kFailed) {
      return Failed(done);
    }
  }
  return {TransferStatus::kOk, static_cast<std::uint32_t>(done)};  // the room bounds it
}

// One transfer, either direction. The first attempt comes before the timeouts are read: a
// transfer the device takes or gives at once costs that one system call. Only one that
// would block (or moved part) goes on to wait. With `clockFirst` (a timed read) the clock is
// read before the first attempt, so that what the attempt took counts against the read's
// time: lp's read negotiates the reverse channel before it answers, about 48 ms when the
// printer cannot talk back, and a FUSE device's read is a round trip to its server, which
// on busy cores waits for that server to run. A write's time starts after its first attempt.
template <typename Attempt, typename Classify, typename GetLimits>
Transfer Move(int fd, short events, bool clockFirst, std::size_t count, GetLimits limits,
              Attempt attempt, Classify classify) {
  if (count == 0) {
    return {TransferStatus::kOk, 0};
  }
  const std::uint64_t beganNs = clockFirst ? posix::MonotonicNowNs() : 0;
  const Attempted first = Try(attempt, 0);
  if (first.moved > 0 && static_cast<std::size_t>(first.moved) >= count) {
    return {TransferStatus::kOk, static_cast<std::uint32_t>(first.moved)};
  }
  return Continue(fd, events, count, first, beganNs, limits, attempt, classify);
}

// Counts are 32-bit at the seam; a larger buffer moves at most that much in one call.
template <typename Byte>
std::span<Byte> Bounded(std::span<Byte> bytes) {
  return bytes.first(std::min<std::size_t>(bytes.size(), UINT32_MAX));
}

}  // namespace

Transfer DeviceFile::Read(std::span<std::byte> buffer, TimeoutSource timeouts) const {
  return ReadAtLeast(buffer, buffer.size(), timeouts);
}

Transfer DeviceFile::ReadAtLeast(std::span<std::byte> buffer, std::size_t enough,
                                 TimeoutSource timeouts) const {
  const int fd = fd_;
  const bool lp = lp_;
  // A read that may not wait (no timeouts: asking what is there now) finds nothing on lp
  // without trying: lp's read negotiates the reverse channel first, about 48 ms when the
  // printer cannot talk back, and that time belongs to a timed read, within its 100 ms.
  if (lp && timeouts.load == nullptr) {
    return {TransferStatus::kOk, 0};
  }
  const std::span<std::byte> into = Bounded(buffer);
  // What the read waits for, and what its timeouts are counted for.
  const std::size_t wanted = std::min(std::max<std::size_t>(enough, 1), into.size());
  const auto limits = [&] {
    const Timeouts t = timeouts();
    return Limits{posix::TransferBudgetMs(t.readConstantMs, t.readPerByteMs, wanted),
                  t.readIntervalMs};
  };
  const auto attempt = [&](std::size_t done) {
    return read(fd, into.data() + done, into.size() - done);
  };
  const auto classify = [&](int err) {
    const posix::IoErrno what = posix::TransferFailure(err);
    return what == posix::IoErrno::kFailed && lp ? posix::LpReadFailure(err) : what;
  };
  return Move(fd, POLLIN, timeouts.load != nullptr, wanted, limits, attempt, classify);
}

Transfer DeviceFile::Write(std::span<const std::byte> bytes, TimeoutSource timeouts) const {
  const int fd = fd_;
  // Loaded first: a stream of writes then stores nothing after its first.
  if (!bytes.empty() && !wrote_.load(std::memory_order_relaxed)) {
    wrote_.store(true, std::memory_order_relaxed);
  }
  const std::span<const std::byte> from = Bounded(bytes);
  const auto limits = [&] {
    const Timeouts t = timeouts();
    return Limits{posix::TransferBudgetMs(t.writeConstantMs, t.writePerByteMs, from.size()), 0};
  };
  const auto attempt = [&](std::size_t done) {
    return write(fd, from.data() + done, from.size() - done);
  };
  return Move(fd, POLLOUT, false, from.size(), limits, attempt, posix::TransferFailure);
}

}  // namespace tandril::ports
