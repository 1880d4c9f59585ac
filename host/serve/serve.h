// tandril serve: the status pages on one listening address until SIGTERM or SIGINT.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "common/result.h"
#include "serve/fleet_source.h"
#include "serve/listener.h"

namespace tandril::serve {

// How long a stop may take: SIGTERM ends the process within a second and a half, whatever
// the database does (a read inside it is left behind).
inline constexpr std::chrono::milliseconds kRefresherStopWithin{300};
inline constexpr std::chrono::milliseconds kStopWithin{800};
inline constexpr std::chrono::milliseconds kTickEvery{200};
inline constexpr int kMallocArenas = 2;
// Blocks this large or larger are mapped of their own (bytes).
inline constexpr int kMallocMapThreshold = 1024 * 1024;

// What the server tells its caller: where it listens, once the socket is bound ("http://...",
// "unix:PATH"), and the lines for the operator's log.
struct ServeHooks {
  std::function<void(const std::string &shown)> listening;
  ServeLog log;
};

// Serves the database this process opened. Names in allowedHosts are answered beside the
// listening address and localhost. Returns when a stop signal came, or with the Error that
// kept the server from starting.
[[nodiscard]] host::Result<void> RunServe(const ListenAddress &where,
                                          const std::vector<std::string> &allowedHosts,
                                          const ServeHooks &hooks);

}  // namespace tandril::serve
