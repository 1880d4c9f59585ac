// A server store that keeps this host's copy of its rows on the side (replica.h), and
// answers this host's lookups from the copy while the server cannot be reached. New
// registrations, removals, copies between stores and the fleet view still need the server;
// nothing is queued for later.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "replica.h"
#include "store.h"

namespace tandril::peridb {

// Once the server was found unreachable, lookups go to the copy for this long before the
// server is tried again, so a dead link costs one connect bound, not one per call. A
// registration the copy cannot answer tries the server at once.
inline constexpr int64_t kServerRetryMs = 30000;

struct ReplicaSetup {
  std::string path;      // the copy's file
  std::string location;  // the server's location as shown
  std::string host;
  uint32_t busyTimeoutMs = 0;
  // Opens the server store: DB_OK, or the failure (DB_ERROR_UNREACHABLE when it cannot be
  // reached, which lets the copy answer).
  std::function<int(std::unique_ptr<Store> *)> openServer;
  std::function<int64_t()> monotonicMs;          // the clock of the retry wait
  std::function<void(const std::string &)> say;  // one line for the host's user
};

// The clock and the line ReplicaSetup uses unless told otherwise: the monotonic clock, and
// the host's notice handler (Notify, db_error.h).
[[nodiscard]] int64_t MonotonicMs();

// Opens the server; when it cannot be reached and a copy of this host's rows exists, the
// store answers from the copy (DB_OK). Otherwise the server's failure.
[[nodiscard]] int OpenReplicatedStore(ReplicaSetup setup, std::unique_ptr<Store> *out);

}  // namespace tandril::peridb
