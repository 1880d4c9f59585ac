#include "sqlite_schema.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "db_error.h"
#include "db_path.h"
#include "expected_schema.h"
#include "sqlite_error.h"
#include "tandril/peridb_host.h"

namespace tandril::peridb {
namespace {

// Step i brings a file from schema version i to i + 1; a new file runs them all. AUTOINCREMENT
// keeps a removed peripheral's identifier from being handed to another one; the CHECK keeps
// identifiers within 32 bits and never 0.
constexpr const char *kSteps[] = {
    "CREATE TABLE peripherals ("
    " id INTEGER PRIMARY KEY AUTOINCREMENT CHECK (id BETWEEN 1 AND 4294967295),"
    " name TEXT NOT NULL,"
    " port TEXT NOT NULL,"
    " type TEXT NOT NULL,"
    " first_seen INTEGER NOT NULL,"
    " last_seen INTEGER NOT NULL,"
    " UNIQUE (name, port, type))",
    // Version 2: each peripheral's status history. A record spans the time its state was
    // seen unchanged; the index serves one peripheral's newest records.
    "CREATE TABLE status_events ("
    " id INTEGER PRIMARY KEY,"
    " peripheral INTEGER NOT NULL REFERENCES peripherals (id) ON DELETE CASCADE,"
    " first_at INTEGER NOT NULL,"
    " last_at INTEGER NOT NULL,"
    " present INTEGER NOT NULL,"
    " code INTEGER NOT NULL,"
    " online INTEGER NOT NULL,"
    " lines INTEGER NOT NULL,"
    " display TEXT NOT NULL,"
    " held_by TEXT NOT NULL);"
    "CREATE INDEX status_events_by_peripheral ON status_events (peripheral, last_at)",
    // Version 3: a history is ordered by when its records were added (their id), never by
    // the clock that stamped them, which may have been set back or ahead.
    "DROP INDEX status_events_by_peripheral;"
    "CREATE INDEX status_events_by_peripheral ON status_events (peripheral, id);"
    // With them, each peripheral's page counter readings (a reading spans the time the
    // counter stood still) and what it said of itself, both gone with their peripheral.
    "CREATE TABLE counter_readings ("
    " id INTEGER PRIMARY KEY,"
    " peripheral INTEGER NOT NULL REFERENCES peripherals (id) ON DELETE CASCADE,"
    " first_at INTEGER NOT NULL,"
    " last_at INTEGER NOT NULL,"
    " flags INTEGER NOT NULL,"
    " pages INTEGER NOT NULL CHECK (pages >= 0),"
    " added INTEGER NOT NULL CHECK (added >= 0));"
    "CREATE INDEX counter_readings_by_peripheral ON counter_readings (peripheral, id);"
    "CREATE TABLE inventory ("
    " peripheral INTEGER PRIMARY KEY REFERENCES peripherals (id) ON DELETE CASCADE,"
    " read_at INTEGER NOT NULL,"
    " ignored INTEGER NOT NULL,"
    " model TEXT NOT NULL,"
    " device_id TEXT NOT NULL,"
    " serial TEXT NOT NULL,"
    " config TEXT NOT NULL)",
    // Version 4: each peripheral's supplies as last read, replaced whole at each read and
    // gone with their peripheral; a position per supply bounds how many one keeps. And the
    // name each host gives itself, beside the id its rows carry.
    "CREATE TABLE supply_reads ("
    " peripheral INTEGER PRIMARY KEY REFERENCES peripherals (id) ON DELETE CASCADE,"
    " read_at INTEGER NOT NULL);"
    "CREATE TABLE supplies ("
    " peripheral INTEGER NOT NULL REFERENCES supply_reads (peripheral) ON DELETE CASCADE,"
    " position INTEGER NOT NULL CHECK (position BETWEEN 0 AND 31),"
    " supply INTEGER NOT NULL CHECK (supply BETWEEN 0 AND 4294967295),"
    " level INTEGER NOT NULL CHECK (level BETWEEN -3 AND 2147483647),"
    " max_capacity INTEGER NOT NULL"
    " CHECK (max_capacity BETWEEN 1 AND 2147483647 OR max_capacity IN (-1, -2)),"
    " kind INTEGER NOT NULL CHECK (kind BETWEEN 0 AND 4294967295),"
    " description TEXT NOT NULL CHECK (length(CAST(description AS BLOB)) < 64),"
    " PRIMARY KEY (peripheral, position));"
    "CREATE TABLE host_names ("
    " host TEXT PRIMARY KEY,"
    " name TEXT NOT NULL CHECK (length(CAST(name AS BLOB)) BETWEEN 1 AND 63),"
    " recorded_at INTEGER NOT NULL)",
};
static_assert(DB_SUPPLIES_MAX == 32 && DB_SUPPLY_DESCRIPTION_SIZE == 64 && DB_HOST_NAME_SIZE == 64,
              "the bounds the tables check");
static_assert(std::size(kSteps) == kSchemaVersion);

// The columns the steps above leave, with their declared types: what the queries rely on.
// A file whose tables lack one, or declare another type for it, was changed behind the
// library's back and is refused. A step that adds a table or a column adds it here too.
constexpr ExpectedColumn kPeripheralColumns[] = {
    {"id", "INTEGER"}, {"name", "TEXT"},          {"port", "TEXT"},
    {"type", "TEXT"},  {"first_seen", "INTEGER"}, {"last_seen", "INTEGER"},
};
constexpr ExpectedColumn kStatusColumns[] = {
    {"id", "INTEGER"},      {"peripheral", "INTEGER"}, {"first_at", "INTEGER"},
    {"last_at", "INTEGER"}, {"present", "INTEGER"},    {"code", "INTEGER"},
    {"online", "INTEGER"},  {"lines", "INTEGER"},      {"display", "TEXT"},
    {"held_by", "TEXT"},
};
constexpr ExpectedColumn kCounterColumns[] = {
    {"id", "INTEGER"},      {"peripheral", "INTEGER"}, {"first_at", "INTEGER"},
    {"last_at", "INTEGER"}, {"flags", "INTEGER"},      {"pages", "INTEGER"},
    {"added", "INTEGER"},
};
constexpr ExpectedColumn kInventoryColumns[] = {
    {"peripheral", "INTEGER"}, {"read_at", "INTEGER"}, {"ignored", "INTEGER"}, {"model", "TEXT"},
    {"device_id", "TEXT"},     {"serial", "TEXT"},     {"config", "TEXT"},
};
constexpr ExpectedColumn kSupplyReadColumns[] = {{"peripheral", "INTEGER"}, {"read_at", "INTEGER"}};
constexpr ExpectedColumn kSupplyColumns[] = {
    {"peripheral", "INTEGER"}, {"position", "INTEGER"},     {"supply", "INTEGER"},
    {"level", "INTEGER"},      {"max_capacity", "INTEGER"}, {"kind", "INTEGER"},
    {"description", "TEXT"},
};
constexpr ExpectedColumn kHostNameColumns[] = {
    {"host", "TEXT"}, {"name", "TEXT"}, {"recorded_at", "INTEGER"}};
constexpr ExpectedTable kTables[] = {
    {"peripherals", kPeripheralColumns},   {"status_events", kStatusColumns},
    {"counter_readings", kCounterColumns}, {"inventory", kInventoryColumns},
    {"supply_reads", kSupplyReadColumns},  {"supplies", kSupplyColumns},
    {"host_names", kHostNameColumns}};

// What the header and the schema table of a file say about it.
struct FileKind {
  int64_t applicationId = 0;
  int64_t version = 0;
  int64_t objects = 0;
};

enum class Verdict { kOurs, kEmpty, kForeign, kNewer };

Verdict Judge(const FileKind &kind) {
  if (kind.applicationId == kApplicationId) {
    return kind.version > kSchemaVersion ? Verdict::kNewer : Verdict::kOurs;
  }
  if (kind.applicationId == 0 && kind.version == 0 && kind.objects == 0) {
    return Verdict::kEmpty;
  }
  return Verdict::kForeign;
}

// All three from one snapshot (a savepoint's read transaction, nested in the caller's when
// there is one), even while another process is setting the file up. Plain PRAGMAs, not their
// table-valued forms, each of which makes a virtual table per connection. Only reads: a
// foreign or damaged file is never written to.
int ReadKind(sqlite3 *db, FileKind *kind) {
  int result = Execute(db, "SAVEPOINT kind");
  if (result != SQLITE_OK) {
    return result;
  }
  const struct {
    const char *query;
    int64_t *into;
  } reads[] = {{"PRAGMA application_id", &kind->applicationId},
               {"PRAGMA user_version", &kind->version},
               {"SELECT count(*) FROM sqlite_schema", &kind->objects}};
  for (const auto &read : reads) {
    Statement statement = Prepare(db, read.query, &result);
    if (result != SQLITE_OK) {
      break;
    }
    result = sqlite3_step(statement.get());
    if (result != SQLITE_ROW) {
      result = result == SQLITE_DONE ? SQLITE_CORRUPT : result;
      break;
    }
    *read.into = sqlite3_column_int64(statement.get(), 0);
    result = SQLITE_OK;
  }
  // Ends the read transaction begun here; inside the caller's, only the savepoint.
  (void)Execute(db, "RELEASE kind");
  return result;
}

int NotOurs(const char *path, const FileKind &kind, Verdict verdict) {
  if (verdict == Verdict::kNewer) {
    return Fail(DB_ERROR_CORRUPT,
                "%s has schema version %lld, newer than this release reads (%d); left unchanged",
                path, static_cast<long long>(kind.version), kSchemaVersion);
  }
  return Fail(DB_ERROR_CORRUPT,
              "%s is not a peripheral database (another program's file); left unchanged", path);
}

// Declared types compare as SQLite reads them: ASCII letters in either case.
bool SameWord(std::string_view a, std::string_view b) {
  const auto lower = [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  };
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [&](char x, char y) { return lower(x) == lower(y); });
}

// Each expected column is there with its declared type; DB_OK, or DB_ERROR_CORRUPT naming
// the first that is not. Only reads, in one statement: every table's columns at once, as
// each job's open makes this check.
int CheckColumns(sqlite3 *db, const char *path) {
  struct Found {
    std::string table;
    std::string column;
    std::string type;
  };
  std::vector<Found> found;
  int result = SQLITE_OK;
  Statement statement = Prepare(db,
                                "SELECT m.name, c.name, c.type FROM sqlite_schema AS m,"
                                " pragma_table_info(m.name) AS c WHERE m.type = 'table'",
                                &result);
  while (result == SQLITE_OK || result == SQLITE_ROW) {
    result = sqlite3_step(statement.get());
    if (result == SQLITE_ROW) {
      found.push_back({std::string(ColumnText(statement.get(), 0)),
                       std::string(ColumnText(statement.get(), 1)),
                       std::string(ColumnText(statement.get(), 2))});
    }
  }
  if (result != SQLITE_DONE) {
    return FailSqlite(result, db, "cannot read", path);
  }
  for (const ExpectedTable &table : kTables) {
    for (const ExpectedColumn &column : table.columns) {
      const auto at = std::find_if(found.begin(), found.end(), [&](const Found &f) {
        return f.table == table.name && f.column == column.name;
      });
      if (at == found.end()) {
        return ColumnMissing(path, table, column);
      }
      if (!SameWord(at->type, column.type)) {
        return ColumnOfOtherType(path, table, column);
      }
    }
  }
  return DB_OK;
}

// The statement among the steps that makes table `name`, as SQLite keeps it in the schema
// table: "CREATE TABLE name (...)", from its first word to its end. Empty when none does.
std::string_view MadeBy(std::string_view name) {
  for (const std::string_view step : kSteps) {
    for (std::size_t at = 0; at < step.size();) {
      std::size_t end = step.find(';', at);
      end = end == std::string_view::npos ? step.size() : end;
      const std::string_view statement = step.substr(at, end - at);
      const std::string_view head = "CREATE TABLE ";
      if (statement.starts_with(head) && statement.substr(head.size()).starts_with(name) &&
          statement.substr(head.size() + name.size()).starts_with(" (")) {
        return statement;
      }
      at = end + 1;
    }
  }
  return {};
}

}  // namespace

bool TablesAsMade(sqlite3 *db) {
  int result = SQLITE_OK;
  Statement statement =
      Prepare(db, "SELECT name, sql FROM sqlite_schema WHERE type = 'table'", &result);
  std::size_t matched = 0;
  while (result == SQLITE_OK || result == SQLITE_ROW) {
    result = sqlite3_step(statement.get());
    if (result != SQLITE_ROW) {
      break;
    }
    const std::string_view name = ColumnText(statement.get(), 0);
    const auto table = std::find_if(std::begin(kTables), std::end(kTables),
                                    [&](const ExpectedTable &t) { return name == t.name; });
    if (table == std::end(kTables)) {
      continue;  // SQLite's own (sqlite_sequence), or one added beside ours
    }
    const std::string_view made = MadeBy(table->name);
    if (made.empty() || ColumnText(statement.get(), 1) != made) {
      return false;
    }
    ++matched;
  }
  return result == SQLITE_DONE && matched == std::size(kTables);
}

namespace {

// WAL lets readers in other processes go on while one writes. Failing to switch (another
// process holds the file) is not fatal: the file then works in its present mode.
void EnableWal(sqlite3 *db) {
  int result = SQLITE_OK;
  Statement statement = Prepare(db, "PRAGMA journal_mode=WAL", &result);
  if (result == SQLITE_OK) {
    while (sqlite3_step(statement.get()) == SQLITE_ROW) {
    }
  }
}

// Creates or upgrades the schema in one transaction, so another process sees either the old
// file or the finished one.
int Upgrade(sqlite3 *db, const char *path) {
  int result = Execute(db, "BEGIN IMMEDIATE");
  if (result != SQLITE_OK) {
    return FailSqlite(result, db, "cannot set up", path);
  }
  // Another process may have set the file up since it was judged.
  FileKind kind;
  result = ReadKind(db, &kind);
  Verdict verdict = Judge(kind);
  if (result == SQLITE_OK && (verdict == Verdict::kForeign || verdict == Verdict::kNewer)) {
    (void)Execute(db, "ROLLBACK");
    return NotOurs(path, kind, verdict);
  }
  for (int64_t step = kind.version; result == SQLITE_OK && step < kSchemaVersion; ++step) {
    result = Execute(db, kSteps[step]);
  }
  if (result == SQLITE_OK && kind.version < kSchemaVersion) {
    // PRAGMA values cannot be bound; both are constants of this file.
    char marks[96];
    std::snprintf(marks, sizeof marks, "PRAGMA application_id = %d; PRAGMA user_version = %d",
                  kApplicationId, kSchemaVersion);
    result = Execute(db, marks);
  }
  if (result == SQLITE_OK) {
    result = Execute(db, "COMMIT");
  }
  if (result != SQLITE_OK) {
    int code = FailSqlite(result, db, "cannot set up", path);
    (void)Execute(db, "ROLLBACK");
    return code;
  }
  return DB_OK;
}

// A file: URI naming path exactly, every byte a URI could read otherwise percent-encoded.
std::string FileUri(const char *path, const char *query) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string uri = "file:";
  for (const unsigned char c : std::string_view(path)) {
    if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '/' ||
        c == '.' || c == '-' || c == '_' || c == '~') {
      uri += static_cast<char>(c);
    } else {
      uri += '%';
      uri += kDigits[c >> 4];
      uri += kDigits[c & 0xf];
    }
  }
  return uri + query;
}

// Opens path for reading and writing (creating the file when missing) or, when immutable,
// for reading only without locks or a WAL index, with the settings every connection gets.
int OpenConnection(const char *path, uint32_t busyTimeoutMs, bool immutable, Connection *out) {
  sqlite3 *raw = nullptr;
  const int noFollow = OpenWithoutLinks(path) ? SQLITE_OPEN_NOFOLLOW : 0;
  // No SQLITE_OPEN_URI for the path itself: it is a file name, whatever it looks like.
  const int result =
      immutable
          ? sqlite3_open_v2(FileUri(path, "?immutable=1").c_str(), &raw,
                            SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX | noFollow,
                            nullptr)
          : sqlite3_open_v2(
                path, &raw,
                SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX | noFollow,
                nullptr);
  Connection db(raw);
  if (result != SQLITE_OK) {
    return Fail(DB_ERROR_OPEN, "cannot open %s: %s", path,
                raw != nullptr ? sqlite3_errmsg(raw) : sqlite3_errstr(result));
  }
  sqlite3_extended_result_codes(db.get(), 1);
  sqlite3_busy_timeout(db.get(),
                       busyTimeoutMs > INT_MAX ? INT_MAX : static_cast<int>(busyTimeoutMs));
  // The file may come from anyone: no schema tricks (triggers calling functions, writable
  // schema) are honoured.
  sqlite3_db_config(db.get(), SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
  sqlite3_db_config(db.get(), SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
  // A removed peripheral takes its status history with it (ON DELETE CASCADE).
  sqlite3_db_config(db.get(), SQLITE_DBCONFIG_ENABLE_FKEY, 1, nullptr);
  *out = std::move(db);
  return DB_OK;
}

}  // namespace

int OpenDatabase(const char *path, uint32_t busyTimeoutMs, Connection *out) {
  // A file made in a shared folder is the folder group's, whatever the umask (the store and
  // the replica alike); one that is there is left as it is. Never through a link, and in a
  // shared folder only a file of root's or lp's (the store and the replica alike): before
  // the open, and after it for what the open found or made.
  if (const int code = CheckDatabaseFile(path); code != DB_OK) {
    return code;
  }
  if (const int code = CreateInSharedFolder(path); code != DB_OK) {
    return code;
  }
  Connection db;
  if (int code = OpenConnection(path, busyTimeoutMs, false, &db); code != DB_OK) {
    return code;
  }
  if (const int code = CheckDatabaseFile(path); code != DB_OK) {
    return code;
  }
  FileKind kind;
  int result = ReadKind(db.get(), &kind);
  // A WAL file needs its index (-shm) to be read: where this process may write neither the
  // file nor its directory and no writer has the file open, there is none and none can be
  // made. The file is then read as it is, which is all such a process can do with it.
  if ((result & 0xff) == SQLITE_READONLY && sqlite3_db_readonly(db.get(), "main") == 1) {
    if (int code = OpenConnection(path, busyTimeoutMs, true, &db); code != DB_OK) {
      return code;
    }
    result = ReadKind(db.get(), &kind);
  }
  if (result != SQLITE_OK) {
    return FailSqlite(result, db.get(), "cannot read", path);
  }
  Verdict verdict = Judge(kind);
  if (verdict == Verdict::kForeign || verdict == Verdict::kNewer) {
    return NotOurs(path, kind, verdict);
  }
  bool readOnly = sqlite3_db_readonly(db.get(), "main") == 1;
  if (!readOnly) {
    EnableWal(db.get());
  }
  if (kind.version < kSchemaVersion) {
    if (readOnly) {
      return Fail(DB_ERROR_IO, "cannot set up %s: the file is read-only", path);
    }
    int code = Upgrade(db.get(), path);
    if (code != DB_OK) {
      return code;
    }
  }
  // Tables as the steps made them have the columns the queries need: the full check, which
  // costs more than the rest of the open's statements together, is for files whose tables
  // were made or changed otherwise (another release's texts, or behind the library's back).
  if (!TablesAsMade(db.get())) {
    if (int code = CheckColumns(db.get(), path); code != DB_OK) {
      return code;
    }
  }
  *out = std::move(db);
  return DB_OK;
}

}  // namespace tandril::peridb
