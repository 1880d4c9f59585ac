// The bound on one request's time: from the moment a connection is accepted, or its previous
// request was answered, to the end of the next answer. A client that trickles its request or
// reads the answer slowly is cut off when the bound passes, whatever the idle timeout says.
// Its headers have a shorter bound of their own from the same moment, so that clients that
// open connections and send half a request give them up soon; shorter still while many
// connections wait for their headers at once (clients that keep opening such connections,
// from more addresses than the per-address cap stops), so that the slots they hold turn
// over fast and a real request, whose headers come at once, finds one.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>
#include <unordered_map>

namespace tandril::serve {

class RequestDeadlines {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  // The headers have the whole request's bound.
  explicit RequestDeadlines(std::chrono::milliseconds limit) : RequestDeadlines(limit, limit) {}
  RequestDeadlines(std::chrono::milliseconds limit, std::chrono::milliseconds headersLimit)
      : RequestDeadlines(limit, headersLimit, headersLimit, 0) {}
  // While more than crowd connections wait for their headers, those have crowdedHeadersLimit.
  RequestDeadlines(std::chrono::milliseconds limit, std::chrono::milliseconds headersLimit,
                   std::chrono::milliseconds crowdedHeadersLimit, size_t crowd)
      : limit_(limit),
        headersLimit_(headersLimit < limit ? headersLimit : limit),
        crowdedHeadersLimit_(crowdedHeadersLimit < headersLimit_ ? crowdedHeadersLimit
                                                                 : headersLimit_),
        crowd_(crowd) {}

  // A connection was accepted, or finished a request: its next request starts its clock, and
  // its headers are due within the headers' bound.
  void Start(int socket, TimePoint now);
  // The request's headers are in: the rest of the request's bound applies.
  void HeadersIn(int socket);
  // The connection is closing: it is forgotten before its socket is closed.
  void Forget(int socket);
  // Calls cut(socket) for each connection past its deadline, once, under the same lock that
  // Forget takes, so the socket is still the connection's while cut runs.
  void Sweep(TimePoint now, const std::function<void(int)> &cut);

 private:
  struct Clock {
    TimePoint started;
    bool headersIn = false;
  };
  std::chrono::milliseconds limit_;
  std::chrono::milliseconds headersLimit_;
  std::chrono::milliseconds crowdedHeadersLimit_;
  size_t crowd_;
  std::mutex mutex_;
  std::unordered_map<int, Clock> started_;
};

}  // namespace tandril::serve
