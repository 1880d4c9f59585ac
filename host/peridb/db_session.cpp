#include "db_session.h"

#include <pthread.h>
#include <unistd.h>

#include <cstring>

#include "db_error.h"
#include "db_path.h"
#include "db_text.h"
#include "host_id.h"
#include "location.h"
#include "replicated_store.h"
#include "tandril/peridb_host.h"

namespace tandril::peridb {
namespace {

inline constexpr uint32_t kHostIdSize = sizeof(FleetRecord{}.host);

struct State {
  std::mutex mutex;
  std::unique_ptr<Store> store;
  pid_t owner = 0;      // the process that opened the store
  bool chosen = false;  // path holds DBOpen's location (else the default, found when needed)
  char path[kPathSize] = "";
  char shown[kPathSize] = "";  // path with any password masked
  char hostId[kHostIdSize] = "";
  char legacyHostId[kHostIdSize] = "";    // this host's name before the derived one, or ""
  char hostName[DB_HOST_NAME_SIZE] = "";  // the name it records for itself, or ""
  uint32_t busyTimeoutMs = kDefaultBusyTimeoutMs;
  ListStorage storage;

  ~State() { ForgetInherited(); }

  // A store inherited across fork belongs to the parent: closing or using it here could
  // disturb the parent's locks, WAL or server session. It is dropped without closing and the
  // child opens its own.
  void ForgetInherited() {
    if (store != nullptr && owner != getpid()) {
      store->Abandon();
      store.reset();
    }
  }

  // No store and no chosen location: the next use opens the default database.
  void Reset() {
    ForgetInherited();
    store.reset();
    chosen = false;
    path[0] = '\0';
    shown[0] = '\0';
  }
};

State &Shared();

// A fork waits for a call in another thread to end (bounded by the busy timeout, or the
// server's timeouts), so the child gets the state whole and its lock free; otherwise the
// child would inherit a lock that no thread of its own ever releases.
void LockForFork() {
  Shared().mutex.lock();
}
void UnlockAfterFork() {
  Shared().mutex.unlock();
}

State &Shared() {
  static State state;
  static const bool forkSafe = pthread_atfork(LockForFork, UnlockAfterFork, UnlockAfterFork) == 0;
  (void)forkSafe;
  return state;
}

// Fills state.path when no location was chosen; DB_OK or the failure.
int ResolvePath(State &state) {
  int code = DB_OK;
  if (!state.chosen) {
    code = DefaultPath(state.path);
    if (code != DB_OK) {
      state.path[0] = '\0';
    }
  }
  MaskLocation(state.path, state.shown);
  return code;
}

// A server, with this host's copy of its rows on the side where there is a place for one.
int OpenServer(State &state, const StoreOptions &options) {
  char replica[kPathSize];
  if (ReplicaPath(state.shown, state.hostId, replica) != DB_OK) {
    return OpenServerStore(state.path, options, &state.store);
  }
  ReplicaSetup setup;
  setup.path = replica;
  setup.location = state.shown;
  setup.host = state.hostId;
  setup.busyTimeoutMs = state.busyTimeoutMs;
  setup.openServer = [location = std::string(state.path), shown = setup.location, host = setup.host,
                      legacy = std::string(state.legacyHostId), name = std::string(state.hostName),
                      &state](std::unique_ptr<Store> *out) {
    const StoreOptions now{state.busyTimeoutMs, shown.c_str(), host.c_str(), legacy.c_str(),
                           name.c_str()};
    return OpenServerStore(location.c_str(), now, out);
  };
  // The copy kept under the name before the derived one holds the machine ID: gone, its
  // rows come again from the server into the copy under this name.
  if (state.legacyHostId[0] != '\0' &&
      ReplicaPath(state.shown, state.legacyHostId, replica) == DB_OK) {
    RemoveDatabaseFiles(replica);
  }
  return OpenReplicatedStore(std::move(setup), &state.store);
}

int OpenLocked(State &state) {
  state.ForgetInherited();
  if (state.store != nullptr) {
    if (state.store->StillUsable()) {
      return DB_OK;
    }
    // The file was deleted or replaced, or the server connection is lost: open again what
    // the location names now.
    state.store.reset();
  }
  int code = ResolvePath(state);
  if (code != DB_OK) {
    return code;
  }
  if (state.path[0] == '\0') {
    return Fail(DB_ERROR_OPEN, "no database: the location given was refused");
  }
  code = LocalHostId(state.hostId);
  if (code != DB_OK) {
    return code;
  }
  // The name before the derived one matters only to a server's rows and copies.
  if (IsServerLocation(state.path)) {
    LegacyHostId(state.legacyHostId);
  } else {
    state.legacyHostId[0] = '\0';
  }
  (void)CopyText(LocalHostName(sizeof state.hostName - 1), state.hostName, sizeof state.hostName);
  const StoreOptions options{state.busyTimeoutMs, state.shown, state.hostId, state.legacyHostId,
                             state.hostName};
  code = IsServerLocation(state.path) ? OpenServer(state, options)
                                      : OpenSqliteStore(state.path, options, &state.store);
  if (code == DB_OK) {
    state.owner = getpid();
  }
  return code;
}

}  // namespace

Session OpenedSession() {
  State &state = Shared();
  Session session;
  session.lock = std::unique_lock(state.mutex);
  session.code = OpenLocked(state);
  session.store = session.code == DB_OK ? state.store.get() : nullptr;
  session.storage = &state.storage;
  return session;
}

int OpenAt(const char *path) {
  State &state = Shared();
  std::lock_guard lock(state.mutex);
  state.Reset();
  if (path != nullptr) {
    // A refused location stays chosen (and empty): nothing falls back to the default
    // database, and DBPath names no other database.
    state.chosen = true;
    if (path[0] == '\0') {
      return Fail(DB_ERROR_OPEN, "the database path is empty");
    }
    size_t length = std::strlen(path);
    if (length >= sizeof state.path) {
      return Fail(DB_ERROR_OPEN, "the database path is longer than %u bytes", kPathSize - 1);
    }
    std::memcpy(state.path, path, length + 1);
  }
  return OpenLocked(state);
}

void CloseSession() {
  State &state = Shared();
  std::lock_guard lock(state.mutex);
  state.Reset();
}

const char *SessionPath() {
  State &state = Shared();
  std::lock_guard lock(state.mutex);
  (void)ResolvePath(state);
  return state.shown;
}

const char *SessionHostId() {
  State &state = Shared();
  std::lock_guard lock(state.mutex);
  if (state.store == nullptr) {
    (void)LocalHostId(state.hostId);  // empty when the name cannot be used
  }
  return state.hostId;
}

const char *SessionHostName() {
  State &state = Shared();
  std::lock_guard lock(state.mutex);
  if (state.store == nullptr) {
    (void)CopyText(LocalHostName(sizeof state.hostName - 1), state.hostName, sizeof state.hostName);
  }
  return state.hostName;
}

void SetBusyTimeout(uint32_t milliseconds) {
  State &state = Shared();
  std::lock_guard lock(state.mutex);
  state.busyTimeoutMs = milliseconds;
  state.ForgetInherited();
  if (state.store != nullptr) {
    state.store->SetBusyTimeout(milliseconds);
  }
}

uint32_t BusyTimeout() {
  State &state = Shared();
  std::lock_guard lock(state.mutex);
  return state.busyTimeoutMs;
}

}  // namespace tandril::peridb
