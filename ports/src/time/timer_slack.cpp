#include "time/timer_slack.h"

#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>

namespace tandril::posix {
namespace {

constexpr long kFinestNs = 1;
// The scheduler's slice for the thread while it waits: woken at its deadline, it runs
// within this much of it even with every core busy (a normal thread's slice is about 3 ms).
constexpr std::uint64_t kWaitSliceNs = 100'000;
constexpr std::uint32_t kSchedOther = 0;
constexpr std::uint32_t kSchedBatch = 3;
constexpr std::uint32_t kSchedIdle = 5;
// The kernel's poll allowance: timeout / 1000, / 200 for a niced thread, at most 100 ms.
constexpr std::uint32_t kAllowanceDivisor = 1000;
constexpr std::uint32_t kNicedAllowanceDivisor = 200;
constexpr std::uint64_t kMaxAllowanceNs = 100'000'000;

// The kernel's struct sched_attr (its first version, 48 bytes and the utilisation bounds).
struct SchedAttr {
  std::uint32_t size;
  std::uint32_t policy;
  std::uint64_t flags;
  std::int32_t nice;
  std::uint32_t priority;
  std::uint64_t runtime;  // for a normal thread: its slice (0 when set: the default)
  std::uint64_t deadline;
  std::uint64_t period;
  std::uint32_t utilMin;
  std::uint32_t utilMax;
};

bool GetAttr(SchedAttr &attr) {
  attr = SchedAttr{};
  return syscall(SYS_sched_getattr, 0, &attr, sizeof attr, 0) == 0;
}

bool SetAttr(const SchedAttr &attr) {
  SchedAttr copy = attr;
  copy.size = sizeof copy;
  return syscall(SYS_sched_setattr, 0, &copy, 0) == 0;
}

}  // namespace

FineTimerSlack::FineTimerSlack() {
  const int slack = prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0);
  if (slack > kFinestNs && prctl(PR_SET_TIMERSLACK, kFinestNs, 0, 0, 0) == 0) {
    saved_ = slack;
  }
  slackNs_ = saved_ > 0 ? kFinestNs : static_cast<std::uint64_t>(slack > 0 ? slack : 0);
  // Only a normal thread's slice is shortened (never a real-time, batch or idle one's), and
  // only where the kernel lets an unprivileged thread choose it.
  SchedAttr attr;
  const bool known = GetAttr(attr);
  const bool fair = !known || attr.policy == kSchedOther || attr.policy == kSchedBatch ||
                    attr.policy == kSchedIdle;
  allowanceDivisor_ =
      !fair ? 0 : (known && attr.nice > 0 ? kNicedAllowanceDivisor : kAllowanceDivisor);
  if (known && attr.policy == kSchedOther && attr.runtime > kWaitSliceNs) {
    const std::uint64_t before = attr.runtime;
    attr.runtime = kWaitSliceNs;
    if (SetAttr(attr)) {
      savedSliceNs_ = before;
    }
  }
}

std::uint64_t FineTimerSlack::PollTimeoutNs(std::uint64_t leftNs) const {
  if (allowanceDivisor_ == 0) {
    return leftNs;
  }
  // Asking for t, the poll may end at t + t / divisor: t = left * divisor / (divisor + 1)
  // ends it on the deadline, within a rounding of it.
  std::uint64_t allowance = leftNs / (allowanceDivisor_ + 1) + 1;
  allowance = allowance < kMaxAllowanceNs ? allowance : kMaxAllowanceNs;
  allowance = allowance > slackNs_ ? allowance : slackNs_;
  return leftNs > allowance ? leftNs - allowance : leftNs;
}

FineTimerSlack::~FineTimerSlack() {
  if (saved_ > 0) {
    (void)prctl(PR_SET_TIMERSLACK, saved_, 0, 0, 0);
  }
  SchedAttr attr;
  if (savedSliceNs_ != 0 && GetAttr(attr)) {
    attr.runtime = savedSliceNs_;
    (void)SetAttr(attr);
  }
}

}  // namespace tandril::posix
