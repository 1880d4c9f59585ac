// The process's one store and what hangs on it: the location, the busy timeout, the host's
// name and the list handed out by DBGetList. Every call runs under one lock, so the host may call
// from several threads.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "db_error.h"
#include "store.h"
#include "tandril/peridb.h"

namespace tandril::peridb {

inline constexpr uint32_t kDefaultBusyTimeoutMs = 2000;

// The list DBGetList hands out: it lives here until the next DBGetList rebuilds it.
struct ListStorage {
  PeripheralList list{};
  std::vector<PeripheralNode> nodes;
};

// Holds the lock for one call. store is the open store, or null when it could not be opened
// (code says why, the reason is recorded).
struct Session {
  std::unique_lock<std::mutex> lock;
  Store *store = nullptr;
  int code = 0;
  ListStorage *storage = nullptr;
};

// Locks, opening the database first when it is not open (the default one, or the one DBOpen
// named last).
[[nodiscard]] Session OpenedSession();

// Closes what is open and opens path (null: the default).
[[nodiscard]] int OpenAt(const char *path);
void CloseSession();
// The location as it may be shown (any password masked).
const char *SessionPath();
const char *SessionHostId();
const char *SessionHostName();
void SetBusyTimeout(uint32_t milliseconds);
uint32_t BusyTimeout();

// Runs call on the opened session's store, under its lock: the session's failure when it
// cannot open, "cannot WHAT: out of resources" when the call throws. For calls that must not
// throw.
template <typename Call>
int OnStore(const char *what, Call call) {
  try {
    Session session = OpenedSession();
    if (session.code != DB_OK) {
      return session.code;
    }
    return call(*session.store);
  } catch (...) {
    return OutOfResources(what);
  }
}

}  // namespace tandril::peridb
