// The shared test pieces (db_fixture.h). Only *_test.cpp files are built into the test
// binary, hence the name.
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include <libpq-fe.h>

#include "peridb/db_fixture.h"
#include "support/file_mode_override.h"

namespace tandril::peridb_test {

// A file that cannot be opened gives the same empty string as an empty file, so a caller comparing
// bytes before and after a call should first check that it read something.
std::string ReadBytes(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Replaces whatever the file held. A failed ASSERT returns only from this helper, and the calling
// test runs on unless it checks for the failure itself.
void WriteBytes(const fs::path &path, const std::string &bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(out.good()) << path;
}

void RawExec(const fs::path &path, const std::string &sql) {
  sqlite3 *db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  // Waits up to five seconds for another connection's lock instead of failing at once with
  // SQLITE_BUSY.
  sqlite3_busy_timeout(db, 5000);
  char *error = nullptr;
  int result = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
  EXPECT_EQ(result, SQLITE_OK) << sql << ": " << (error != nullptr ? error : "");
  sqlite3_free(error);
  sqlite3_close(db);
}

// For statements a test expects to be refused: the error comes back as text and "" means success,
// where RawExec would fail the test.
std::string RawExecError(const fs::path &path, const std::string &sql) {
  sqlite3 *db = nullptr;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) {
    // A failed sqlite3_open usually still hands back a handle, which has to be closed too.
    sqlite3_close(db);
    return "cannot open " + path.string();
  }
  sqlite3_busy_timeout(db, 5000);
  char *error = nullptr;
  const int result = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
  std::string text = result == SQLITE_OK ? "" : (error != nullptr ? error : "failed");
  sqlite3_free(error);
  sqlite3_close(db);
  return text;
}

// Gives the first column of the first row. An open or prepare that fails and a query without rows
// all give -1, which no count(*) can return.
int64_t RawNumber(const fs::path &path, const std::string &sql) {
  sqlite3 *db = nullptr;
  int64_t value = -1;
  if (sqlite3_open(path.c_str(), &db) == SQLITE_OK) {
    sqlite3_busy_timeout(db, 5000);
    sqlite3_stmt *statement = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW) {
      value = sqlite3_column_int64(statement, 0);
    }
    // Finalized before the close, because sqlite3_close refuses a connection that still has a
    // statement.
    sqlite3_finalize(statement);
  }
  sqlite3_close(db);
  return value;
}

const char *ServerUnderTest() {
  // Unset and empty both give nullptr, which keeps the tests on the file database.
  const char *location = std::getenv("TANDRIL_TEST_PG");
  return location != nullptr && location[0] != '\0' ? location : nullptr;
}

namespace {

// Runs sql on the server; the first column of the first row, or "" for none.
std::string ServerQuery(const std::string &sql) {
  // Each call has its own connection, so no transaction or session setting carries over to the
  // next.
  PGconn *conn = PQconnectdb(ServerUnderTest());
  std::string value;
  if (PQstatus(conn) != CONNECTION_OK) {
    ADD_FAILURE() << "cannot reach the test server: " << PQerrorMessage(conn);
  } else {
    PGresult *result = PQexec(conn, sql.c_str());
    const ExecStatusType status = PQresultStatus(result);
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
      ADD_FAILURE() << sql << ": " << PQresultErrorMessage(result);
    } else if (status == PGRES_TUPLES_OK && PQntuples(result) > 0) {
      // Copied into the string before PQclear frees the result; an SQL NULL reads as "".
      value = PQgetvalue(result, 0, 0);
    }
    PQclear(result);
  }
  PQfinish(conn);
  return value;
}

}  // namespace

void ServerExec(const std::string &sql) {
  (void)ServerQuery(sql);
}

std::string ServerExecError(const std::string &sql) {
  PGconn *conn = PQconnectdb(ServerUnderTest());
  std::string error = PQstatus(conn) == CONNECTION_OK ? "" : PQerrorMessage(conn);
  if (error.empty()) {
    PGresult *result = PQexec(conn, sql.c_str());
    const ExecStatusType status = PQresultStatus(result);
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
      error = PQresultErrorMessage(result);
    }
    PQclear(result);
  }
  PQfinish(conn);
  return error;
}

// No row, a NULL and a failed query all give -1; a failed query has also been reported by
// ServerQuery.
int64_t ServerNumber(const std::string &sql) {
  const std::string value = ServerQuery(sql);
  return value.empty() ? -1 : std::strtoll(value.c_str(), nullptr, 10);
}

void DbTest::SetUp() {
  std::string pattern = (fs::temp_directory_path() / "peridb-test-XXXXXX").string();
  // mkdtemp writes the chosen name over the X's in place, so pattern is the real directory only
  // after this call.
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  dir_ = pattern;
  db_ = dir_ / "peripherals.db";
  location_ = db_.string();
  // The host's copies of its server rows are the test's own too.
  state_.emplace("TANDRIL_STATE_DIR", (dir_ / "state").string());
  if (const char *server = ServerUnderTest()) {
    location_ = server;
    // Dropped before DBOpen so no rows of an earlier test remain. One statement names them all, so
    // foreign keys among them do not block the drop.
    ServerExec(
        "DROP TABLE IF EXISTS supplies, supply_reads, host_names, counter_readings, inventory, "
        "status_events, peripherals, "
        "tandril_schema");
  }
  // Set again for each test, since a test may change it, as the fork test does with 1500.
  DBSetBusyTimeout(2000);
  ASSERT_EQ(DBOpen(location_.c_str()), DB_OK) << DBLastError();
}

void DbTest::TearDown() {
  DBClose();
  state_.reset();
  std::error_code ignored;
  // Tests may leave read-only directories behind; open them up so they can go.
  for (auto it = fs::recursive_directory_iterator(dir_, ignored);
       it != fs::recursive_directory_iterator(); it.increment(ignored)) {
    // Only adds the owner's bits: entries cannot be deleted from a directory its owner may not
    // write.
    fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
  }
  fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add, ignored);
  fs::remove_all(dir_, ignored);
}

}  // namespace tandril::peridb_test
