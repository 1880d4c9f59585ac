/*
 * Keeps one start time per socket under a mutex, so that connections can come and go while another
 * thread sweeps out the late ones.
 */
#include "serve/request_deadlines.h"

namespace tandril::serve {

void RequestDeadlines::Start(int socket, TimePoint now) {
  std::lock_guard<std::mutex> hold(mutex_);
  started_[socket] = now;
}

void RequestDeadlines::Forget(int socket) {
  std::lock_guard<std::mutex> hold(mutex_);
  started_.erase(socket);
}

// cut must not call Start or Forget: the mutex is held and is not recursive.
void RequestDeadlines::Sweep(TimePoint now, const std::function<void(int)> &cut) {
  std::lock_guard<std::mutex> hold(mutex_);
  for (auto it = started_.begin(); it != started_.end();) {
    if (now - it->second >= limit_) {
      cut(it->first);
      it = started_.erase(it);
    } else {
      ++it;
    }
  }
}

}  // namespace tandril::serve
