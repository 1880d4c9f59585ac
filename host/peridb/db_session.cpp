#include "db_session.h"

#include <pthread.h>
#include <unistd.h>

#include <climits>
#include <cstring>

#include "db_error.h"
#include "db_path.h"
#include "db_schema.h"
#include "peridb_host.h"

namespace tandril::peridb {
namespace {

struct State {
  std::mutex mutex;
  Connection db;
  pid_t owner = 0;      // the process that opened db
  bool chosen = false;  // path holds DBOpen's path (else the default, found when needed)
  char path[kPathSize] = "";
  FileIdentity identity;  // the file db was opened on
  uint32_t busyTimeoutMs = kDefaultBusyTimeoutMs;
  ListStorage storage;

  ~State() { ForgetInherited(); }

  // A connection inherited across fork belongs to the parent: closing or using it here could
  // disturb the parent's locks and WAL. It is dropped without closing (a small, deliberate
  // leak in the child) and the child opens its own.
  void ForgetInherited() {
    if (db != nullptr && owner != getpid()) {
      (void)db.release();
    }
  }

  // No connection and no chosen path: the next use opens the default database.
  void Reset() {
    ForgetInherited();
    db.reset();
    chosen = false;
    path[0] = '\0';
  }
};

State &Shared();

// A fork waits for a call in another thread to end (bounded by the busy timeout), so the
// child gets the state whole and its lock free; otherwise the child would inherit a lock
// that no thread of its own ever releases.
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

// Fills state.path when no path was chosen; DB_OK or the failure.
int ResolvePath(State &state) {
  if (state.chosen) {
    return DB_OK;
  }
  int code = DefaultPath(state.path);
  if (code != DB_OK) {
    state.path[0] = '\0';
  }
  return code;
}

int OpenLocked(State &state) {
  state.ForgetInherited();
  if (state.db != nullptr) {
    if (StillTheFile(state.path, state.identity)) {
      return DB_OK;
    }
    // Deleted or replaced since it was opened: the connection reads and writes a file that
    // no one else sees any more. Open what the path holds now.
    state.db.reset();
  }
  int code = ResolvePath(state);
  if (code == DB_OK) {
    code = MakeParentDirectories(state.path);
  }
  bool exists = false;
  if (code == DB_OK) {
    code = LookAtDatabaseFile(state.path, &exists, &state.identity);
  }
  if (code == DB_OK) {
    code = OpenDatabase(state.path, state.busyTimeoutMs, &state.db);
  }
  if (code == DB_OK) {
    // A file that was missing has been created by the open: note which one it is.
    code = LookAtDatabaseFile(state.path, &exists, &state.identity);
    if (code == DB_OK && !exists) {
      code = Fail(DB_ERROR_OPEN, "cannot open %s: it vanished while being opened", state.path);
    }
    if (code != DB_OK) {
      state.db.reset();
    }
  }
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
  session.db = session.code == DB_OK ? state.db.get() : nullptr;
  session.path = state.path;
  session.storage = &state.storage;
  return session;
}

int OpenAt(const char *path) {
  State &state = Shared();
  std::lock_guard lock(state.mutex);
  state.Reset();
  if (path != nullptr) {
    if (path[0] == '\0') {
      return Fail(DB_ERROR_OPEN, "the database path is empty");
    }
    size_t length = std::strlen(path);
    if (length >= sizeof state.path) {
      return Fail(DB_ERROR_OPEN, "the database path is longer than %u bytes", kPathSize - 1);
    }
    std::memcpy(state.path, path, length + 1);
    state.chosen = true;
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
  return state.path;
}

void SetBusyTimeout(uint32_t milliseconds) {
  State &state = Shared();
  std::lock_guard lock(state.mutex);
  state.busyTimeoutMs = milliseconds;
  state.ForgetInherited();
  if (state.db != nullptr) {
    sqlite3_busy_timeout(state.db.get(),
                         milliseconds > INT_MAX ? INT_MAX : static_cast<int>(milliseconds));
  }
}

uint32_t BusyTimeout() {
  State &state = Shared();
  std::lock_guard lock(state.mutex);
  return state.busyTimeoutMs;
}

}  // namespace tandril::peridb
