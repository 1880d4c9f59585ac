// A bounded busy loop on every core, in child processes, for measuring how the module's
// waits keep time on a machine with no idle CPU. Each child stops when told, when its
// parent dies, or at the latest after its own bound, whichever comes first.
#pragma once

#include <sys/types.h>

#include <vector>

namespace tandril::bench {

class BusyLoad {
 public:
  // Starts one child per online CPU, each spinning for at most `boundSeconds`.
  explicit BusyLoad(int boundSeconds);
  ~BusyLoad();
  BusyLoad(const BusyLoad &) = delete;
  BusyLoad &operator=(const BusyLoad &) = delete;

  [[nodiscard]] int loops() const { return static_cast<int>(children_.size()); }

 private:
  std::vector<pid_t> children_;
};

}  // namespace tandril::bench
