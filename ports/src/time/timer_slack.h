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
#pragma once

namespace tandril::posix {

class FineTimerSlack {
 public:
  FineTimerSlack();
  ~FineTimerSlack();
  FineTimerSlack(const FineTimerSlack &) = delete;
  FineTimerSlack &operator=(const FineTimerSlack &) = delete;

 private:
  long saved_ = -1;                      // -1: left as it was
  unsigned long long savedSliceNs_ = 0;  // 0: left as it was
};

}  // namespace tandril::posix
