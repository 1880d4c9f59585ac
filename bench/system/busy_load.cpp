#include "system/busy_load.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/clock.h"

namespace tandril::bench {
namespace {

// Spins until the bound; the clock is read every few thousand rounds, so the loop is
// almost all arithmetic.
[[noreturn]] void Spin(int boundSeconds) {
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  const std::int64_t end = WallNs() + static_cast<std::int64_t>(boundSeconds) * 1'000'000'000;
  volatile std::uint64_t sink = 0;
  while (WallNs() < end) {
    for (int i = 0; i < 4096; ++i) {
      sink = sink * 6364136223846793005u + 1442695040888963407u;
    }
  }
  _exit(0);
}

}  // namespace

BusyLoad::BusyLoad(int boundSeconds) {
  const long cpus = sysconf(_SC_NPROCESSORS_ONLN);
  for (long i = 0; i < cpus; ++i) {
    const pid_t child = fork();
    if (child == 0) {
      Spin(boundSeconds);
    }
    if (child > 0) {
      children_.push_back(child);
    }
  }
}

BusyLoad::~BusyLoad() {
  for (const pid_t child : children_) {
    kill(child, SIGKILL);
  }
  for (const pid_t child : children_) {
    waitpid(child, nullptr, 0);
  }
}

}  // namespace tandril::bench
