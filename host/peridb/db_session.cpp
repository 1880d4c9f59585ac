#include "db_session.h"

#include <unistd.h>

#include <climits>
#include <cstring>

#include "db_error.h"
#include "db_path.h"
#include "db_schema.h"
#include "tandril/peridb_host.h"

namespace tandril::peridb {
namespace {

struct State {
  std::mutex mutex;
  Connection db;
  pid_t owner = 0;      // the process that opened db
  bool chosen = false;  // path holds DBOpen's path (else the default, found when needed)
  char path[kPathSize] = "";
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

State &Shared() {
  static State state;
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
    return DB_OK;
  }
  int code = ResolvePath(state);
  if (code == DB_OK) {
    code = MakeParentDirectories(state.path);
  }
  if (code == DB_OK) {
    code = OpenDatabase(state.path, state.busyTimeoutMs, &state.db);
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
