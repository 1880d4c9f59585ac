// The walk's real exchanges and clock: apart from the walk itself, which the fuzz target
// links without the agent library.
#include <chrono>

#include "ports/mib_walk.h"

namespace tandril::snmp {

WalkIo RealWalkIo() {
  return {
      [](const Agent &agent, std::span<const Oid> objects) { return GetNext(agent, objects); },
      [] {
        return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                              std::chrono::steady_clock::now().time_since_epoch())
                                              .count());
      }};
}

}  // namespace tandril::snmp
