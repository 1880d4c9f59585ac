/*
 * Keeps a start time per socket and cuts the connections that overrun their bound; one mutex
 * guards the map, so calls may come from several threads.
 */
#include "serve/request_deadlines.h"

namespace tandril::serve {

void RequestDeadlines::Start(int socket, TimePoint now) {
  std::lock_guard<std::mutex> hold(mutex_);
  // Replaces the entry of a reused connection, so headersIn is false again for its next request.
  started_[socket] = Clock{now, false};
}

void RequestDeadlines::HeadersIn(int socket) {
  std::lock_guard<std::mutex> hold(mutex_);
  if (auto found = started_.find(socket); found != started_.end()) {
    found->second.headersIn = true;
  }
}

void RequestDeadlines::Forget(int socket) {
  std::lock_guard<std::mutex> hold(mutex_);
  started_.erase(socket);
}

// cut must not call back into this object: the mutex is held and is not recursive.
void RequestDeadlines::Sweep(TimePoint now, const std::function<void(int)> &cut) {
  std::lock_guard<std::mutex> hold(mutex_);
  size_t waiting = 0;
  for (const auto &[socket, clock] : started_) {
    waiting += clock.headersIn ? 0 : 1;
  }
  // A crowd of 0 turns the shorter bound off.
  const std::chrono::milliseconds headersBound =
      crowd_ > 0 && waiting > crowd_ ? crowdedHeadersLimit_ : headersLimit_;
  for (auto it = started_.begin(); it != started_.end();) {
    const std::chrono::milliseconds bound = it->second.headersIn ? limit_ : headersBound;
    if (now - it->second.started >= bound) {
      cut(it->first);
      it = started_.erase(it);
    } else {
      ++it;
    }
  }
}

}  // namespace tandril::serve
