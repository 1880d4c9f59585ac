// Host isolation on a server (host/peridb/host-isolation.sql): once turned on, a host's role
// writes only the rows of the host it is mapped to, whatever TANDRIL_HOST_ID it claims, and
// still reads the fleet. Run under tests/pg/with-server.
#include <cstdlib>
#include <string>

#include <gmock/gmock.h>
#include <libpq-fe.h>

#include "peridb/db_fixture.h"

namespace tandril::peridb_test {
namespace {

using ::testing::HasSubstr;
using ServerIsolation = DbTest;

// Runs sql as the cluster's administrator on the test database; the error, "" when none.
std::string AsAdministrator(const std::string &sql) {
  PGconn *conn = PQconnectdb(std::getenv("TANDRIL_TEST_PG_ADMIN"));
  std::string error = PQstatus(conn) == CONNECTION_OK ? "" : PQerrorMessage(conn);
  if (error.empty()) {
    PGresult *result = PQexec(conn, sql.c_str());
    if (PQresultStatus(result) != PGRES_COMMAND_OK && PQresultStatus(result) != PGRES_TUPLES_OK) {
      error = PQresultErrorMessage(result);
    }
    PQclear(result);
  }
  PQfinish(conn);
  return error;
}

// One session of its own on the test database, as a given role: each statement's error, ""
// when it went through.
class Session {
 public:
  explicit Session(const std::string &location) : conn_(PQconnectdb(location.c_str())) {}
  ~Session() { PQfinish(conn_); }
  Session(const Session &) = delete;
  Session &operator=(const Session &) = delete;

  bool Connected() const { return PQstatus(conn_) == CONNECTION_OK; }
  std::string Run(const std::string &sql) {
    PGresult *result = PQexec(conn_, sql.c_str());
    const ExecStatusType status = PQresultStatus(result);
    std::string error = status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK
                            ? ""
                            : std::string(PQresultErrorMessage(result));
    if (error.empty() && status == PGRES_COMMAND_OK) {
      rows_ = std::atoi(PQcmdTuples(result));
    }
    PQclear(result);
    return error;
  }
  // The rows the last command that went through changed.
  int Rows() const { return rows_; }

 private:
  PGconn *conn_;
  int rows_ = -1;
};

FleetRecord RowOf(const char *host, const char *name) {
  FleetRecord row{};
  std::snprintf(row.host, sizeof row.host, "%s", host);
  std::snprintf(row.peripheral.name, sizeof row.peripheral.name, "%s", name);
  std::snprintf(row.peripheral.port, sizeof row.peripheral.port, "LPT1");
  std::snprintf(row.peripheral.type, sizeof row.peripheral.type, "Tandril");
  row.peripheral.firstSeen = row.peripheral.lastSeen = 1000;
  return row;
}

TEST_F(ServerIsolation, AHostsRoleWritesOnlyItsOwnRowsOnceTurnedOn) {
  ASSERT_NE(std::getenv("TANDRIL_TEST_PG_ADMIN"), nullptr) << "run under tests/pg/with-server";
  // Before: the owner registers a printer for each of two hosts.
  PeripheralId a = 0;
  PeripheralId b = 0;
  {
    ScopedEnv host("TANDRIL_HOST_ID", "host-a");
    Reopen();
    a = Add("Model of a");
  }
  {
    ScopedEnv host("TANDRIL_HOST_ID", "host-b");
    ScopedEnv name("TANDRIL_HOST_NAME", "name-of-b");
    Reopen();
    b = Add("Model of b");
  }
  ASSERT_NE(a, 0u);
  ASSERT_NE(b, 0u);
  {
    ScopedEnv host("TANDRIL_HOST_ID", "host-b");
    Reopen();
    StatusRecord ready{};
    ready.until = 1000;
    ready.present = DB_STATUS_CODE;
    ready.code = 10001;
    ASSERT_EQ(DBRecordStatus(b, &ready), DB_OK) << DBLastError();
    SupplyLevel toner{};
    toner.index = 1;
    toner.level = 70;
    toner.maxCapacity = 100;
    ASSERT_EQ(DBSetSupplies(b, &toner, 1, 1000), DB_OK) << DBLastError();
  }

  const std::string script = ReadBytes(TANDRIL_HOST_ISOLATION_SQL);
  ASSERT_NE(script, "");
  ASSERT_EQ(AsAdministrator(script), "");
  ASSERT_EQ(AsAdministrator(script), "") << "running it again";
  ASSERT_EQ(AsAdministrator("DROP ROLE IF EXISTS isolated_a;"
                            "CREATE ROLE isolated_a LOGIN IN ROLE tandril_host_group;"
                            "INSERT INTO tandril_hosts VALUES ('isolated_a', 'host-a')"),
            "");
  const std::string asA = location_ + " user=isolated_a";

  // As itself: registers, registers again, records its name and its supplies, reads its
  // own and the fleet.
  {
    ScopedEnv host("TANDRIL_HOST_ID", "host-a");
    ScopedEnv name("TANDRIL_HOST_NAME", "name-of-a");
    ASSERT_EQ(DBOpen(asA.c_str()), DB_OK) << DBLastError();
    EXPECT_EQ(Add("Model of a"), a) << DBLastError();
    const PeripheralId more = Add("Another of a", "LPT2");
    EXPECT_NE(more, 0u) << DBLastError();
    EXPECT_EQ(Name(a), "Model of a");
    uint32_t total = 0;
    EXPECT_EQ(DBListFleet(nullptr, 0, &total), DB_OK) << DBLastError();
    EXPECT_EQ(total, 3u);
    // Forgets one of its own (its records go with it).
    const PeripheralId gone = Add("Forgotten of a", "LPT3");
    ASSERT_NE(gone, 0u) << DBLastError();
    EXPECT_EQ(DBRemoveEntry(gone), DB_OK) << DBLastError();
    EXPECT_EQ(Number("SELECT count(*) FROM peripherals WHERE id = " + std::to_string(gone)), 0);
    SupplyLevel ink{};
    ink.index = 2;
    ink.level = DB_SUPPLY_LEVEL_SOME;
    ink.maxCapacity = DB_SUPPLY_LEVEL_UNKNOWN;
    EXPECT_EQ(DBSetSupplies(a, &ink, 1, 1100), DB_OK) << DBLastError();
    EXPECT_EQ(DBSetSupplies(a, &ink, 1, 1200), DB_OK) << DBLastError();
    EXPECT_EQ(DBListFleetSupplies(nullptr, 0, &total), DB_OK) << DBLastError();
    EXPECT_EQ(total, 2u);
    HostName names[3];
    ASSERT_EQ(DBListHostNames(names, 3, &total), DB_OK) << DBLastError();
    ASSERT_EQ(total, 2u);
    EXPECT_STREQ(names[0].name, "name-of-a");
    EXPECT_STREQ(names[1].name, "name-of-b");
    // Another host's printer: its supplies are not this role's to set.
    EXPECT_NE(DBSetSupplies(b, &ink, 1, 1200), DB_OK);
  }
  // Claiming to be host-b: nothing of host-b's can be made or changed.
  {
    ScopedEnv host("TANDRIL_HOST_ID", "host-b");
    ASSERT_EQ(DBOpen(asA.c_str()), DB_OK) << DBLastError();
    EXPECT_EQ(Add("Model of b"), 0u);
    EXPECT_EQ(Add("Planted in b"), 0u);
    EXPECT_NE(std::string(DBLastError()).find("row-level security"), std::string::npos)
        << DBLastError();
    const FleetRecord planted = RowOf("host-b", "Copied into b");
    EXPECT_EQ(DBImportRecord(&planted), DB_ERROR_ACCESS);
    EXPECT_NE(DBRemoveEntry(b), DB_OK);
  }
  DBClose();

  // Behind the library's back, a session of the role: no temporary tables at all, so none
  // can stand in for the mapping.
  {
    Session session(asA);
    ASSERT_TRUE(session.Connected());
    EXPECT_NE(session.Run("CREATE TEMP TABLE tandril_hosts (role name, host text)"), "");
  }
  // Even where the role is given temporary tables, one named as the mapping maps nothing:
  // host-b's row and records stay as they are, and nothing is added under host-b.
  ASSERT_EQ(AsAdministrator("GRANT TEMPORARY ON DATABASE tandril_test TO isolated_a"), "");
  {
    Session session(asA);
    ASSERT_TRUE(session.Connected());
    ASSERT_EQ(session.Run("CREATE TEMP TABLE tandril_hosts (role name, host text);"
                          "INSERT INTO tandril_hosts VALUES (current_user, 'host-b')"),
              "");
    ASSERT_EQ(session.Run("UPDATE peripherals SET port = 'LPT3'::bytea WHERE host = 'host-b'"), "");
    EXPECT_EQ(session.Rows(), 0);
    ASSERT_EQ(session.Run("DELETE FROM status_events WHERE peripheral = " + std::to_string(b)), "");
    EXPECT_EQ(session.Rows(), 0);
    ASSERT_EQ(session.Run("DELETE FROM supplies WHERE peripheral = " + std::to_string(b)), "");
    EXPECT_EQ(session.Rows(), 0);
    ASSERT_EQ(
        session.Run("UPDATE supply_reads SET read_at = 1 WHERE peripheral = " + std::to_string(b)),
        "");
    EXPECT_EQ(session.Rows(), 0);
    ASSERT_EQ(session.Run("UPDATE host_names SET name = 'forged' WHERE host = 'host-b'"), "");
    EXPECT_EQ(session.Rows(), 0);
    EXPECT_NE(session.Run("INSERT INTO host_names VALUES ('host-c', 'forged', 1)"), "");
    EXPECT_NE(session.Run("INSERT INTO supplies (peripheral, position, supply, level,"
                          " max_capacity, kind, description) VALUES (" +
                          std::to_string(b) + ", 5, 5, 1, 1, 3, ''::bytea)"),
              "");
    EXPECT_NE(session.Run("INSERT INTO peripherals (host, name, port, type, first_seen, last_seen)"
                          " VALUES ('host-b', 'Forged'::bytea, 'LPT2'::bytea, 'Tandril'::bytea, 1,"
                          " 1)"),
              "");
    EXPECT_NE(session.Run("INSERT INTO status_events (peripheral, first_at, last_at, present, code,"
                          " online, lines, display, held_by) VALUES (" +
                          std::to_string(b) + ", 1, 1, 1, 40000, 0, 0, ''::bytea, 'forged')"),
              "");
  }
  // Identifiers are the server's, for the role's own host too: none chosen on adding a
  // row, none changed.
  {
    Session session(asA);
    ASSERT_TRUE(session.Connected());
    const std::string columns =
        "INSERT INTO peripherals (id, host, name, port, type, first_seen, last_seen)";
    EXPECT_NE(session.Run(columns + " VALUES (4294967396, 'host-a', 'Big'::bytea, 'LPT3'::bytea,"
                                    " 'Tandril'::bytea, 1, 1)"),
              "");
    EXPECT_NE(session.Run(columns + " OVERRIDING SYSTEM VALUE VALUES (" + std::to_string(b + 50) +
                          ", 'host-a', 'Ahead'::bytea, 'LPT3'::bytea, 'Tandril'::bytea, 1, 1)"),
              "");
    EXPECT_NE(session.Run("UPDATE peripherals SET id = id + 1000 WHERE host = 'host-a'"), "");
  }
  EXPECT_EQ(Number("SELECT count(*) FROM peripherals WHERE host = 'host-b' AND port = 'LPT1'"), 1);
  EXPECT_EQ(Number("SELECT count(*) FROM status_events WHERE peripheral = " + std::to_string(b)),
            1);
  EXPECT_EQ(Number("SELECT level FROM supplies WHERE peripheral = " + std::to_string(b)), 70);
  EXPECT_EQ(Number("SELECT count(*) FROM supplies WHERE peripheral = " + std::to_string(b)), 1);
  EXPECT_EQ(Number("SELECT count(*) FROM host_names WHERE host = 'host-b' AND name = 'name-of-b'"),
            1);
  EXPECT_EQ(Number("SELECT count(*) FROM host_names"), 2);
  EXPECT_EQ(Number("SELECT count(*) FROM peripherals WHERE host = 'host-a'"), 2);
  EXPECT_EQ(Number("SELECT count(*) FROM peripherals WHERE host = 'host-b'"), 1);
  EXPECT_EQ(Number("SELECT last_seen FROM peripherals WHERE host = 'host-b'"),
            Number("SELECT first_seen FROM peripherals WHERE host = 'host-b'"));
  // Whatever the role writes behind the library's back stays within the library's own
  // bounds: the newest page counter readings, a bounded number of peripherals, texts no
  // longer than the records that carry them.
  {
    Session session(asA);
    ASSERT_TRUE(session.Connected());
    const std::string own = std::to_string(a);
    ASSERT_EQ(session.Run("INSERT INTO counter_readings (peripheral, first_at, last_at, flags,"
                          " pages, added) SELECT " +
                          own + ", n, n, 0, n, 1 FROM generate_series(1, 1200) AS n"),
              "");
    EXPECT_EQ(Number("SELECT count(*) FROM counter_readings WHERE peripheral = " + own),
              DB_COUNTERS_MAX_READINGS);
    EXPECT_EQ(Number("SELECT min(pages) FROM counter_readings WHERE peripheral = " + own), 201);
    const std::string flood =
        "INSERT INTO peripherals (host, name, port, type, first_seen, last_seen) SELECT 'host-a',"
        " convert_to('Flood ' || n, 'UTF8'), 'LPT1'::bytea, 'Tandril'::bytea, 1, 1 FROM"
        " generate_series(1, ";
    ASSERT_EQ(session.Run(flood + "1022) AS n"), "");  // with its two: 1024
    EXPECT_THAT(session.Run(flood + "1) AS n"), HasSubstr("1024 peripherals"));
    EXPECT_EQ(Number("SELECT count(*) FROM peripherals WHERE host = 'host-a'"), 1024);
    const std::string huge = "convert_to(repeat('x', 1000000), 'UTF8')";
    EXPECT_NE(session.Run("INSERT INTO status_events (peripheral, first_at, last_at, present,"
                          " code, online, lines, display, held_by) VALUES (" +
                          own + ", 1, 1, 2, 0, 0, 0, " + huge + ", 'flood')"),
              "");
    EXPECT_NE(session.Run("INSERT INTO status_events (peripheral, first_at, last_at, present,"
                          " code, online, lines, display, held_by) VALUES (" +
                          own + ", 1, 1, 2, 0, 0, 0, ''::bytea, repeat('h', 64))"),
              "");
    EXPECT_NE(session.Run("INSERT INTO inventory VALUES (" + own + ", 1, 0, " + huge +
                          ", ''::bytea, ''::bytea, ''::bytea)"),
              "");
    EXPECT_EQ(Number("SELECT count(*) FROM status_events WHERE peripheral = " + own), 0);
    EXPECT_EQ(Number("SELECT count(*) FROM inventory WHERE peripheral = " + own), 0);
  }
  // Turned off again, for the tests that follow on this server.
  EXPECT_EQ(AsAdministrator("REVOKE TEMPORARY ON DATABASE tandril_test FROM isolated_a;"
                            "GRANT TEMPORARY ON DATABASE tandril_test TO PUBLIC;"
                            "DROP OWNED BY isolated_a; DROP ROLE isolated_a;"
                            "DROP FUNCTION tandril_own_host() CASCADE; DROP TABLE tandril_hosts;"
                            "DROP FUNCTION tandril_bound_counters() CASCADE;"
                            "DROP FUNCTION tandril_bound_peripherals() CASCADE;"
                            "DROP POLICY tandril_read ON peripherals;"
                            "DROP POLICY tandril_read ON status_events;"
                            "ALTER TABLE peripherals DISABLE ROW LEVEL SECURITY;"
                            "ALTER TABLE status_events DISABLE ROW LEVEL SECURITY;"
                            "DROP POLICY tandril_read ON counter_readings;"
                            "DROP POLICY tandril_read ON inventory;"
                            "ALTER TABLE counter_readings DISABLE ROW LEVEL SECURITY;"
                            "ALTER TABLE inventory DISABLE ROW LEVEL SECURITY;"
                            "DROP POLICY tandril_read ON supply_reads;"
                            "DROP POLICY tandril_read ON supplies;"
                            "DROP POLICY tandril_read ON host_names;"
                            "ALTER TABLE supply_reads DISABLE ROW LEVEL SECURITY;"
                            "ALTER TABLE supplies DISABLE ROW LEVEL SECURITY;"
                            "ALTER TABLE host_names DISABLE ROW LEVEL SECURITY;"
                            "DROP OWNED BY tandril_host_group; DROP ROLE tandril_host_group"),
            "");
}

}  // namespace
}  // namespace tandril::peridb_test
