// The finest timer slack and a short scheduler slice for a thread while it waits out a
// timeout.
//
// The kernel lets a normal thread's timers fire up to its timer slack late (50 us unless
// set), on top of the fraction of a poll timeout that WaitFor allows for; and a thread woken
// at its deadline while every core is busy runs only when the running thread's slice ends
// (about 3 ms). A transfer that waits sets its thread's slack to the finest and, where the
// kernel allows it (sched_setattr with sched_runtime, unprivileged), its slice to 100 us for
// the while, and puts both back when it ends, so the host's own timers and threads keep
// theirs.
//
// A poll's timer is let fire up to a fraction of its timeout late (0.1 %, 0.5 % for a niced
// thread, never less than the timer slack, none for a real-time one): PollTimeoutNs gives the
// timeout to ask for so that this allowance ends by the deadline, and the wait takes one
// wake-up instead of stopping short and polling the rest.
#pragma once

#include <cstdint>

namespace tandril::posix {

class FineTimerSlack {
 public:
  FineTimerSlack();
  ~FineTimerSlack();
  FineTimerSlack(const FineTimerSlack &) = delete;
  FineTimerSlack &operator=(const FineTimerSlack &) = delete;

  // The timeout for a poll that must end within `leftNs`, allowance included. Where the
  // allowance is all there is (a wait shorter than the timer slack left as it was), `leftNs`.
  [[nodiscard]] std::uint64_t PollTimeoutNs(std::uint64_t leftNs) const;

 private:
  long saved_ = -1;                      // -1: left as it was
  unsigned long long savedSliceNs_ = 0;  // 0: left as it was
  std::uint64_t slackNs_ = 0;            // the thread's timer slack meanwhile
  std::uint32_t allowanceDivisor_ = 0;   // 1000 or 200 (niced); 0: real-time, no allowance
};

}  // namespace tandril::posix
