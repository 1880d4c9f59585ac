// tandril serve: the status pages on one listening address until SIGTERM or SIGINT.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "common/result.h"
#include "serve/listener.h"

namespace tandril::serve {

// How long a stop may take: SIGTERM ends the process within a second.
inline constexpr std::chrono::milliseconds kStopWithin{800};
inline constexpr std::chrono::milliseconds kTickEvery{200};
inline constexpr int kMallocArenas = 2;

// Serves the database this process opened. Prints "listening on URL" on stdout once the
// socket is bound. Returns when a stop signal came, or with the Error that kept the server
// from starting.
// Names in allowedHosts are answered beside the listening address and localhost.
[[nodiscard]] host::Result<void> RunServe(const ListenAddress &where,
                                          const std::vector<std::string> &allowedHosts);

}  // namespace tandril::serve
