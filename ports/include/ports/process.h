// A process as the shared port table records its holders: pid and start time together, so
// that a pid reused by a later process is not taken for the holder.
#pragma once

#include <cstdint>

namespace tandril::posix {

struct ProcessId {
  std::uint32_t pid = 0;
  std::uint64_t startTime = 0;
};

// This process, read once per process: a child of fork() reads its own (a child made by a
// clone that runs no fork handlers must exec or exit without calling in here).
[[nodiscard]] ProcessId ThisProcess();

// True while the process `who` names is running (a reused pid with another start time is
// not it).
[[nodiscard]] bool ProcessRunning(const ProcessId &who);

}  // namespace tandril::posix
