// The finest timer slack for a thread while it waits out a timeout.
//
// The kernel lets a normal thread's timers fire up to its timer slack late (50 us unless
// set), on top of the fraction of a poll timeout that WaitFor allows for. A transfer that
// waits sets its thread's slack to the finest for the while and puts the old value back
// when it ends, so the host's own timers keep theirs.
#pragma once

namespace tandril::posix {

class FineTimerSlack {
 public:
  FineTimerSlack();
  ~FineTimerSlack();
  FineTimerSlack(const FineTimerSlack &) = delete;
  FineTimerSlack &operator=(const FineTimerSlack &) = delete;

 private:
  long saved_ = -1;  // -1: left as it was
};

}  // namespace tandril::posix
