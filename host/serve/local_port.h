// What this host knows of one of its own ports beyond the database: which process holds it
// now, and which CUPS queues print to it. Another host's printers get neither.
#pragma once

#include <chrono>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace tandril::serve {

struct LocalPort {
  std::string holder;                   // "the CUPS job 8 (pid 29328, user lp)"; empty: none
  std::vector<std::string> cupsQueues;  // queues whose device is tandril://LPTn
};

// The queues of `lpstat -v` output whose device URI is tandril://<port> (LPT1..LPT3, in any
// letter case), in the order listed.
[[nodiscard]] std::vector<std::string> QueuesOnPort(std::string_view lpstat, std::string_view port);

// `lpstat -v` of this host, run at most every kQueuesMaxAge (without a shell, bounded to
// kLpstatWait; empty when it cannot be run, as where CUPS is not installed).
class CupsQueues {
 public:
  static constexpr std::chrono::seconds kQueuesMaxAge{30};
  static constexpr std::chrono::milliseconds kLpstatWait{2000};
  [[nodiscard]] std::string Listing();

 private:
  std::mutex mutex_;
  std::chrono::steady_clock::time_point readAt_{};
  bool read_ = false;
  std::string listing_;
};

}  // namespace tandril::serve
