#include "sqlite_error.h"

#include <sqlite3.h>

#include "db_error.h"
#include "tandril/peridb_host.h"

namespace tandril::peridb {
namespace {

// SQLite's own words for the common cases are terse ("database is locked"); these say what
// the host's user can do about it.
const char *Reason(int sqliteResult, sqlite3 *db) {
  switch (sqliteResult & 0xff) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return "the database is busy in another process (gave up after the busy timeout)";
    case SQLITE_READONLY:
      return "the database is read-only";
    case SQLITE_FULL:
      return "the disk is full";
    case SQLITE_NOTADB:
    case SQLITE_CORRUPT:
      return "the file is not a peripheral database or is damaged";
    case SQLITE_PERM:
    case SQLITE_AUTH:
      return "access denied";
    default:
      break;
  }
  return db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(sqliteResult);
}

// The host result code for an SQLite result (DB_OK for SQLITE_OK, SQLITE_ROW, SQLITE_DONE).
int HostCode(int sqliteResult) {
  switch (sqliteResult & 0xff) {
    case SQLITE_OK:
    case SQLITE_ROW:
    case SQLITE_DONE:
      return DB_OK;
    case SQLITE_NOTADB:
    case SQLITE_CORRUPT:
      return DB_ERROR_CORRUPT;
    case SQLITE_CANTOPEN:
      return DB_ERROR_OPEN;
    default:
      return DB_ERROR_IO;
  }
}

}  // namespace

int FailSqlite(int sqliteResult, sqlite3 *db, const char *what, const char *path) {
  return Fail(HostCode(sqliteResult), "%s %s: %s", what, path, Reason(sqliteResult, db));
}

}  // namespace tandril::peridb
