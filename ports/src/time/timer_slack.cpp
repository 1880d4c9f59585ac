#include "time/timer_slack.h"

#include <sys/prctl.h>

namespace tandril::posix {
namespace {

constexpr long kFinestNs = 1;

}  // namespace

FineTimerSlack::FineTimerSlack() {
  const int slack = prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0);
  if (slack > kFinestNs && prctl(PR_SET_TIMERSLACK, kFinestNs, 0, 0, 0) == 0) {
    saved_ = slack;
  }
}

FineTimerSlack::~FineTimerSlack() {
  if (saved_ > 0) {
    (void)prctl(PR_SET_TIMERSLACK, saved_, 0, 0, 0);
  }
}

}  // namespace tandril::posix
