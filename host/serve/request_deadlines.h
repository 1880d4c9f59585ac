// The bound on one request's time: from the moment a connection is accepted, or its previous
// request was answered, to the end of the next answer. A client that trickles its request or
// reads the answer slowly is cut off when the bound passes, whatever the idle timeout says.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <unordered_map>

namespace tandril::serve {

class RequestDeadlines {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  explicit RequestDeadlines(std::chrono::milliseconds limit) : limit_(limit) {}

  // A connection was accepted, or finished a request: its next request starts its clock.
  void Start(int socket, TimePoint now);
  // The connection is closing: it is forgotten before its socket is closed.
  void Forget(int socket);
  // Calls cut(socket) for each connection past its deadline, once, under the same lock that
  // Forget takes, so the socket is still the connection's while cut runs.
  void Sweep(TimePoint now, const std::function<void(int)> &cut);

 private:
  std::chrono::milliseconds limit_;
  std::mutex mutex_;
  std::unordered_map<int, TimePoint> started_;
};

}  // namespace tandril::serve
