// What only the server store has: many hosts at once, a server that stops and comes back,
// logins, and tables of another version or another program. Run under tests/pg/with-server.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <libpq-fe.h>

#include "peridb/db_fixture.h"
#include "peridb/earlier_schemas.h"
#include "support/shared_memory.h"

namespace tandril::peridb_test {
namespace {

class ServerTest : public DbTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(OnServer()) << "TANDRIL_TEST_PG is not set: run under tests/pg/with-server";
    DbTest::SetUp();
  }
  static void Control(const char *what) {
    const char *ctl = std::getenv("TANDRIL_TEST_PG_CTL");
    ASSERT_NE(ctl, nullptr);
    ASSERT_EQ(std::system((std::string(ctl) + " " + what).c_str()), 0) << what;
  }
};

using ServerFleet = ServerTest;
using ServerFaults = ServerTest;
using ServerSchema = ServerTest;

constexpr int kProcesses = 12;
constexpr int kHosts = 6;  // two processes per host
constexpr int kShared = 20;

struct FleetRun {
  pthread_barrier_t barrier;
  int failures[kProcesses];
  char error[kProcesses][256];
  PeripheralId shared[kProcesses][kShared];
  PeripheralId own[kProcesses];
  int foreignSeen[kProcesses];  // another host's identifiers this process could read
  uint32_t listed[kProcesses];
};

TEST_F(ServerFleet, ADozenHostsRegisteringAtOnceGetOneRowEachAndDistinctIdentifiers) {
  DBClose();
  ServerExec(
      "DROP TABLE IF EXISTS supplies, supply_reads, host_names, counter_readings, inventory, "
      "status_events, peripherals, "
      "tandril_schema");  // all set it up at once
  auto *run = testsupport::MapShared<FleetRun>();
  ASSERT_NE(run, nullptr);
  ASSERT_EQ(testsupport::InitSharedBarrier(run->barrier, kProcesses), 0);

  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    children.push_back(StartChild([&, p] {
      setenv("TANDRIL_HOST_ID", ("host-" + std::to_string(p % kHosts)).c_str(), 1);
      pthread_barrier_wait(&run->barrier);
      // A failure is counted, never skips a barrier: the others would wait for ever.
      if (DBOpen(location_.c_str()) != DB_OK) {
        ++run->failures[p];
        std::snprintf(run->error[p], sizeof run->error[p], "%s", DBLastError());
      }
      for (int m = 0; m < kShared; ++m) {
        // The same printers on every host, in a different order in each process.
        const int model = (m + p * 7) % kShared;
        const std::string name = "Model " + std::to_string(model);
        run->shared[p][model] = DBAddEntry(0, name.c_str(), "LPT1", "Tandril");
        if (run->shared[p][model] == 0) {
          ++run->failures[p];
          std::snprintf(run->error[p], sizeof run->error[p], "%s", DBLastError());
        }
      }
      const std::string mine = "Model of process " + std::to_string(p);
      run->own[p] = DBAddEntry(0, mine.c_str(), "LPT2", "Tandril");
      pthread_barrier_wait(&run->barrier);
      // Every process's identifiers are known now: read those of the other hosts.
      for (int q = 0; q < kProcesses; ++q) {
        char name[DB_NAME_SIZE];
        if (q % kHosts != p % kHosts && DBGetName(run->own[q], name) != 0) {
          ++run->foreignSeen[p];
        }
      }
      run->listed[p] = DBGetList(DB_LIST_ALL)->count;
      return 0;
    }));
  }
  std::vector<int> codes;
  for (const pid_t child : children) {
    codes.push_back(WaitChild(child));
  }
  std::set<PeripheralId> all;
  for (int p = 0; p < kProcesses; ++p) {
    SCOPED_TRACE(p);
    EXPECT_EQ(codes[p], 0);
    EXPECT_EQ(run->failures[p], 0) << run->error[p];
    EXPECT_NE(run->own[p], 0u);
    EXPECT_EQ(run->foreignSeen[p], 0);
    // Its host's shared printers and the own ones of both its processes.
    EXPECT_EQ(run->listed[p], static_cast<uint32_t>(kShared + 2));
    const int twin = (p + kHosts) % kProcesses;
    for (int m = 0; m < kShared; ++m) {
      EXPECT_EQ(run->shared[p][m], run->shared[twin][m]) << m;
      all.insert(run->shared[p][m]);
    }
    all.insert(run->own[p]);
  }
  EXPECT_EQ(all.size(), static_cast<size_t>(kHosts * kShared + kProcesses));
  EXPECT_EQ(all.count(0), 0u);
  EXPECT_EQ(ServerNumber("SELECT count(*) FROM peripherals"), kHosts * kShared + kProcesses);
  testsupport::UnmapShared(run);
}

// With the server stopped, this host's own rows come from its copy; whatever needs the
// server is refused promptly, and the next call after it is back reaches it again.
TEST_F(ServerFaults, AStoppedServerGivesPromptRefusalsAndTheNextCallAfterItReconnects) {
  const PeripheralId before = Add("Model before");
  ASSERT_NE(before, 0u) << DBLastError();
  Control("stop");
  // Generous: the bounds are seconds; a call that waits for ever fails the test.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Add("Model during"), 0u);
  const std::string refused = DBLastError();
  EXPECT_EQ(Add("Model before"), before);
  EXPECT_EQ(DBGetList(DB_LIST_ALL)->count, 1u);
  EXPECT_EQ(Name(before), "Model before");
  uint32_t total = 0;
  EXPECT_EQ(DBListRecords(nullptr, 0, &total), DB_OK);
  EXPECT_EQ(total, 1u);
  EXPECT_EQ(DBListFleet(nullptr, 0, &total), DB_ERROR_UNREACHABLE);
  EXPECT_EQ(DBRemoveEntry(before), DB_ERROR_UNREACHABLE);
  EXPECT_NE(refused, "");
  EXPECT_EQ(refused.find('\n'), std::string::npos) << refused;

  // A host without a copy (it never reached the server) has nothing to answer with.
  DBClose();
  {
    ScopedEnv elsewhere("TANDRIL_STATE_DIR", (dir_ / "elsewhere").string());
    EXPECT_EQ(DBOpen(location_.c_str()), DB_ERROR_UNREACHABLE);
    EXPECT_EQ(DBGetList(DB_LIST_ALL)->count, 0u);
    EXPECT_EQ(Name(before), "");
    EXPECT_EQ(DBListRecords(nullptr, 0, &total), DB_ERROR_UNREACHABLE);
    DBClose();
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
  Control("start");

  Reopen();
  const PeripheralId after = Add("Model after");
  EXPECT_NE(after, 0u) << DBLastError();
  EXPECT_EQ(Name(before), "Model before");
  EXPECT_EQ(Total(), 2u);
  EXPECT_EQ(ServerNumber("SELECT count(*) FROM peripherals"), 2);
}

TEST_F(ServerFaults, AConnectionTheServerDropsIsReplacedWithinTheNextCall) {
  const PeripheralId before = Add("Model before");
  ASSERT_NE(before, 0u) << DBLastError();
  ServerExec(
      "SELECT pg_terminate_backend(pid) FROM pg_stat_activity"
      " WHERE application_name = 'tandril' AND pid <> pg_backend_pid()");
  EXPECT_EQ(Name(before), "Model before") << DBLastError();
  const PeripheralId after = Add("Model after");
  EXPECT_NE(after, 0u) << DBLastError();
  EXPECT_EQ(Add("Model after"), after);
  EXPECT_EQ(ServerNumber("SELECT count(*) FROM peripherals"), 2);
}

// Real time, with generous bounds: the library's own are 5 s to connect and the busy timeout
// (2 s here) for a lock.
TEST_F(ServerFaults, AServerThatNeverAnswersOrALockedTableIsGivenUpOnInBoundedTime) {
  // A port that takes connections and never says a word.
  const int mute = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(mute, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(mute, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
  ASSERT_EQ(listen(mute, 16), 0);
  socklen_t length = sizeof address;
  ASSERT_EQ(getsockname(mute, reinterpret_cast<sockaddr *>(&address), &length), 0);
  const std::string silent =
      "host=127.0.0.1 port=" + std::to_string(ntohs(address.sin_port)) + " dbname=x";
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(DBOpen(silent.c_str()), DB_ERROR_UNREACHABLE);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
  EXPECT_NE(std::string(DBLastError()).find("timeout"), std::string::npos) << DBLastError();
  close(mute);

  // Another session holds the table: a registration waits out the lock timeout only.
  Reopen();
  const PeripheralId id = Add("Model A");
  ASSERT_NE(id, 0u) << DBLastError();
  PGconn *holder = PQconnectdb(location_.c_str());
  ASSERT_EQ(PQstatus(holder), CONNECTION_OK);
  PQclear(PQexec(holder, "BEGIN; LOCK TABLE peripherals IN ACCESS EXCLUSIVE MODE"));
  start = std::chrono::steady_clock::now();
  EXPECT_EQ(Add("Model B"), 0u);
  EXPECT_NE(std::string(DBLastError()).find("lock timeout"), std::string::npos) << DBLastError();
  // What this host registered before is read from its copy meanwhile.
  EXPECT_EQ(Name(id), "Model A");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
  PQclear(PQexec(holder, "ROLLBACK"));
  PQfinish(holder);
  EXPECT_NE(Add("Model B"), 0u) << DBLastError();
}

// The server process serving this host's connection stops (SIGSTOP: it neither answers nor
// closes, and its own statement timeout cannot fire): the call is given up on by this side
// within its deadline, as unreachable, and the next call works on a new connection once the
// server runs again.
TEST_F(ServerFaults, AServerThatStopsMidSessionIsGivenUpOnWithinTheClientsDeadline) {
  const PeripheralId id = Add("Model A");
  ASSERT_NE(id, 0u) << DBLastError();
  const int64_t backend = ServerNumber(
      "SELECT pid FROM pg_stat_activity WHERE application_name = 'tandril' AND pid <> "
      "pg_backend_pid() ORDER BY backend_start DESC LIMIT 1");
  ASSERT_GT(backend, 0);
  ASSERT_EQ(kill(static_cast<pid_t>(backend), SIGSTOP), 0);
  const auto start = std::chrono::steady_clock::now();
  uint32_t total = 0;
  const int code = DBListFleet(nullptr, 0, &total);
  const auto waited = std::chrono::steady_clock::now() - start;
  const std::string reason = DBLastError();
  ASSERT_EQ(kill(static_cast<pid_t>(backend), SIGCONT), 0);
  EXPECT_EQ(code, DB_ERROR_UNREACHABLE) << reason;
  EXPECT_NE(reason.find("no answer within"), std::string::npos) << reason;
  // The deadline is the statement bound and a margin; generous for a loaded machine.
  EXPECT_LT(waited, std::chrono::seconds(20));
  EXPECT_EQ(DBListFleet(nullptr, 0, &total), DB_OK) << DBLastError();
  EXPECT_EQ(total, 1u);
  EXPECT_EQ(Name(id), "Model A");
}

TEST_F(ServerFaults, AForkedChildGetsAConnectionOfItsOwnAndLeavesTheParentsAlone) {
  const PeripheralId first = Add("Model parent");
  ASSERT_NE(first, 0u) << DBLastError();
  const int code = RunInChild([&] {
    alarm(20);
    char name[DB_NAME_SIZE] = "";
    if (DBGetName(first, name) != 1 || std::string(name) != "Model parent") {
      return 1;
    }
    return DBAddEntry(0, "Model child", "LPT2", "Tandril") != 0 ? 0 : 2;
  });
  EXPECT_EQ(code, 0);
  // The child's exit neither closed nor confused the parent's session: once the child's own
  // session has gone (the server notices a little later), the parent's is still there.
  int64_t sessions = -1;
  for (int i = 0; i < 100 && sessions != 1; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    sessions =
        ServerNumber("SELECT count(*) FROM pg_stat_activity WHERE application_name = 'tandril'");
  }
  EXPECT_EQ(sessions, 1);
  EXPECT_EQ(Name(first), "Model parent") << DBLastError();
  EXPECT_EQ(Total(), 2u);
}

TEST_F(ServerFaults, ARefusedLoginSaysSoAndNamesNoSecret) {
  const char *tcp = std::getenv("TANDRIL_TEST_PG_TCP");
  ASSERT_NE(tcp, nullptr);
  std::string good = tcp;
  const size_t colon = good.find(':', std::string("postgresql://").size());
  const size_t at = good.find('@');
  ASSERT_NE(at, std::string::npos);
  const std::string password = good.substr(colon + 1, at - colon - 1);
  const std::string wrong = "Wrong-" + password;
  std::string bad = good;
  bad.replace(colon + 1, password.size(), wrong);

  EXPECT_EQ(DBOpen(bad.c_str()), DB_ERROR_ACCESS);
  const std::string why = DBLastError();
  EXPECT_NE(why.find("password authentication failed"), std::string::npos) << why;
  for (const std::string &text : {why, std::string(DBPath())}) {
    EXPECT_EQ(text.find(password), std::string::npos) << text;
  }
  EXPECT_EQ(Add("Model"), 0u);

  // The right one over TCP works, and is not shown either.
  ASSERT_EQ(DBOpen(good.c_str()), DB_OK) << DBLastError();
  EXPECT_NE(Add("Model"), 0u) << DBLastError();
  EXPECT_EQ(std::string(DBPath()).find(password), std::string::npos) << DBPath();
  EXPECT_NE(std::string(DBPath()).find("***"), std::string::npos) << DBPath();
}

TEST_F(ServerSchema, ANewerSchemaOrAnotherProgramsTableIsRefusedAndLeftUnchanged) {
  ASSERT_NE(Add("Model kept"), 0u) << DBLastError();
  DBClose();
  ServerExec("UPDATE tandril_schema SET version = 99");
  EXPECT_EQ(DBOpen(location_.c_str()), DB_ERROR_CORRUPT);
  EXPECT_NE(std::string(DBLastError()).find("newer"), std::string::npos) << DBLastError();
  EXPECT_EQ(Add("Model new"), 0u);
  EXPECT_EQ(ServerNumber("SELECT version FROM tandril_schema"), 99);
  EXPECT_EQ(ServerNumber("SELECT count(*) FROM peripherals"), 1);

  DBClose();
  ServerExec(
      "DROP TABLE supplies, supply_reads, host_names, counter_readings, inventory, status_events, "
      "peripherals, tandril_schema;"
      "CREATE TABLE peripherals (serial text); INSERT INTO peripherals VALUES ('x')");
  EXPECT_EQ(DBOpen(location_.c_str()), DB_ERROR_CORRUPT);
  EXPECT_NE(std::string(DBLastError()).find("not a peripheral database"), std::string::npos)
      << DBLastError();
  EXPECT_EQ(Add("Model new"), 0u);
  EXPECT_EQ(ServerNumber("SELECT count(*) FROM peripherals"), 1);
  EXPECT_EQ(ServerNumber("SELECT count(*) FROM pg_tables WHERE tablename = 'tandril_schema'"), 0);
}

// A version-2 database as the release before wrote it: this host's rows under the raw
// machine ID, an identifier a host chose ahead of the sequence, and one beyond 32 bits.
// Opening it brings it to the current version in one go: the rows carried over to the derived host
// id, registrations past the chosen identifier, the wide one never read, and identifiers
// the server's alone from then on.
TEST_F(ServerSchema, AVersionTwoDatabaseIsUpgradedWithItsRowsAndTheirHostKept) {
  const std::string raw = ReadBytes("/etc/machine-id").substr(0, 32);
  ASSERT_EQ(raw.size(), 32u) << "this test needs /etc/machine-id";
  ScopedEnv unset("TANDRIL_HOST_ID", std::nullopt);
  DBClose();
  ServerExec(EarlierServerTables(2));
  ServerExec("INSERT INTO peripherals (host, name, port, type, first_seen, last_seen) VALUES ('" +
             raw +
             "', 'Model mine', 'LPT1', 'Tandril', 5, 6);"
             "INSERT INTO peripherals VALUES (2, '" +
             raw +
             "', 'Model ahead', 'LPT2', 'Tandril', 7, 8);"
             "INSERT INTO peripherals VALUES (4294967297, 'elsewhere', 'Model wide', 'LPT1',"
             " 'Tandril', 9, 9);"
             "INSERT INTO status_events (peripheral, first_at, last_at, present, code, online,"
             " lines, display, held_by) VALUES (1, 10, 10, 1, 10001, 1, 0, '', 'old');");

  Reopen();
  const std::string host = DBHostId();
  EXPECT_EQ(host.size(), 32u) << host;
  EXPECT_NE(host, raw);
  EXPECT_EQ(ServerNumber("SELECT version FROM tandril_schema"), 4);
  EXPECT_EQ(ServerNumber("SELECT count(*) FROM peripherals WHERE host = '" + raw + "'"), 0);
  EXPECT_EQ(ServerNumber("SELECT count(*) FROM peripherals WHERE host = '" + host + "'"), 2);
  EXPECT_EQ(Name(1), "Model mine");
  EXPECT_EQ(Name(2), "Model ahead");
  StatusRecord kept{};
  uint32_t total = 0;
  ASSERT_EQ(DBStatusHistory(1, &kept, 1, &total), DB_OK) << DBLastError();
  EXPECT_EQ(total, 1u);
  EXPECT_STREQ(kept.heldBy, "old");

  // The sequence was moved past the identifier the host chose.
  EXPECT_EQ(Add("Model new", "LPT3"), 3u) << DBLastError();
  // The wide row is never read as identifier 1 (its low 32 bits) or any other.
  ASSERT_EQ(DBListFleet(nullptr, 0, &total), DB_OK) << DBLastError();
  EXPECT_EQ(total, 3u);
  ASSERT_EQ(DBListFleetStatus(nullptr, 0, &total), DB_OK) << DBLastError();
  EXPECT_EQ(total, 3u);
  // From now on the server alone gives identifiers, all within 32 bits.
  EXPECT_EQ(
      ServerNumber("SELECT count(*) FROM pg_attribute WHERE attrelid = 'peripherals'::regclass"
                   " AND attname = 'id' AND attidentity = 'a'"),
      1);
  EXPECT_EQ(
      ServerNumber("SELECT count(*) FROM pg_constraint WHERE conname = 'peripherals_id_range'"), 1);

  // Opened again: nothing more to carry over, and the rows stay where they are.
  DBClose();
  Reopen();
  EXPECT_EQ(ServerNumber("SELECT count(*) FROM peripherals WHERE host = '" + host + "'"), 3);
}

// A host of this release beside one of the release before: the old one keeps writing under
// the raw machine ID until it is upgraded, and this one takes those rows over when it opens.
TEST_F(ServerSchema, RowsUnderTheRawMachineIdAreTakenOverAtEachOpening) {
  const std::string raw = ReadBytes("/etc/machine-id").substr(0, 32);
  ASSERT_EQ(raw.size(), 32u) << "this test needs /etc/machine-id";
  ScopedEnv unset("TANDRIL_HOST_ID", std::nullopt);
  Reopen();
  ASSERT_NE(Add("Model both", "LPT1"), 0u) << DBLastError();
  DBClose();
  ServerExec("INSERT INTO peripherals (host, name, port, type, first_seen, last_seen) VALUES ('" +
             raw + "', 'Model old', 'LPT2', 'Tandril', 5, 6), ('" + raw +
             "', 'Model both', 'LPT1', 'Tandril', 5, 6)");
  Reopen();
  const std::string host = DBHostId();
  EXPECT_EQ(ServerNumber("SELECT count(*) FROM peripherals WHERE host = '" + host + "'"), 2);
  // One the host has under its name already stays where it was, rather than be merged.
  EXPECT_EQ(ServerNumber("SELECT count(*) FROM peripherals WHERE host = '" + raw + "'"), 1);
}

// The grants docs/postgresql.md gives a registering host: it registers and reads, and can
// neither remove rows nor set up tables.
TEST_F(ServerFaults, ARoleThatMayOnlyRegisterAndReadWorksAndIsRefusedTheRest) {
  ASSERT_NE(Add("Model by owner"), 0u) << DBLastError();
  const char *admin = std::getenv("TANDRIL_TEST_PG_ADMIN");
  ASSERT_NE(admin, nullptr);
  PGconn *conn = PQconnectdb(admin);
  ASSERT_EQ(PQstatus(conn), CONNECTION_OK) << PQerrorMessage(conn);
  PGresult *made = PQexec(conn,
                          "CREATE ROLE tandril_registrar LOGIN;"
                          "GRANT CONNECT ON DATABASE tandril_test TO tandril_registrar;"
                          "GRANT USAGE ON SCHEMA public TO tandril_registrar;"
                          "GRANT SELECT ON tandril_schema TO tandril_registrar;"
                          "GRANT SELECT, INSERT, UPDATE ON peripherals TO tandril_registrar");
  EXPECT_EQ(PQresultStatus(made), PGRES_COMMAND_OK) << PQresultErrorMessage(made);
  PQclear(made);
  PQfinish(conn);

  const std::string registrar = location_ + " user=tandril_registrar";
  ASSERT_EQ(DBOpen(registrar.c_str()), DB_OK) << DBLastError();
  const PeripheralId id = Add("Model by host");
  ASSERT_NE(id, 0u) << DBLastError();
  EXPECT_EQ(Add("Model by host"), id);
  EXPECT_EQ(Name(id), "Model by host");
  EXPECT_EQ(Total(), 2u);
  EXPECT_EQ(DBRemoveEntry(id), DB_ERROR_ACCESS);
  EXPECT_NE(std::string(DBLastError()).find("permission denied"), std::string::npos)
      << DBLastError();

  // On an empty database it may not create the tables: said so, nothing made.
  DBClose();
  ServerExec(
      "DROP TABLE supplies, supply_reads, host_names, counter_readings, inventory, status_events, "
      "peripherals, tandril_schema");
  EXPECT_EQ(DBOpen(registrar.c_str()), DB_ERROR_ACCESS);
  EXPECT_NE(std::string(DBLastError()).find("permission denied"), std::string::npos)
      << DBLastError();
  EXPECT_EQ(ServerNumber("SELECT count(*) FROM pg_tables WHERE schemaname = 'public'"), 0);
}

TEST_F(ServerFaults, TlsSettingsPassThroughTheLocation) {
  const char *tcp = std::getenv("TANDRIL_TEST_PG_TCP");
  ASSERT_NE(tcp, nullptr);
  // The test server has no certificate: a location that demands TLS is refused by libpq.
  const std::string demanding = std::string(tcp) + "?sslmode=require";
  EXPECT_NE(DBOpen(demanding.c_str()), DB_OK);
  EXPECT_NE(std::string(DBLastError()).find("SSL"), std::string::npos) << DBLastError();
  const std::string plain = std::string(tcp) + "?sslmode=disable";
  EXPECT_EQ(DBOpen(plain.c_str()), DB_OK) << DBLastError();
}

// A lock or a statement that times out passes as a server that is down comes back: the same
// code, so a host tries again later rather than giving up on the database.
TEST_F(ServerFaults, LockAndStatementTimeoutsAreReportedAsTransient) {
  ASSERT_NE(Add("Model A"), 0u) << DBLastError();
  FleetRecord row{};
  std::snprintf(row.host, sizeof row.host, "%s", DBHostId());
  std::snprintf(row.peripheral.name, sizeof row.peripheral.name, "Model copied");
  std::snprintf(row.peripheral.port, sizeof row.peripheral.port, "LPT2");
  std::snprintf(row.peripheral.type, sizeof row.peripheral.type, "Tandril");
  struct Case {
    const char *what;
    const char *holder;  // run in a session of its own, held open while the call runs
    std::function<int()> call;
    const char *reason;
  };
  const Case cases[] = {
      {"the table locked while the fleet is read",
       "BEGIN; LOCK TABLE peripherals IN ACCESS EXCLUSIVE MODE",
       [] {
         uint32_t total = 0;
         return DBListFleet(nullptr, 0, &total);
       },
       "lock timeout"},
      {"the schema mark locked while the database opens",
       "BEGIN; LOCK TABLE tandril_schema IN ACCESS EXCLUSIVE MODE",
       [this] {
         // Without a copy of this host's rows to answer from.
         DBClose();
         fs::remove_all(dir_ / "state");
         return DBOpen(location_.c_str());
       },
       "lock timeout"},
      {"a statement the server works on past its bound",
       "CREATE FUNCTION slow() RETURNS trigger LANGUAGE plpgsql AS"
       " 'BEGIN PERFORM pg_sleep(8); RETURN NEW; END';"
       "CREATE TRIGGER slow BEFORE INSERT ON peripherals FOR EACH ROW EXECUTE FUNCTION slow()",
       [&row] { return DBImportRecord(&row); }, "statement timeout"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    PGconn *holder = PQconnectdb(location_.c_str());
    ASSERT_EQ(PQstatus(holder), CONNECTION_OK);
    PGresult *held = PQexec(holder, c.holder);
    EXPECT_EQ(PQresultStatus(held), PGRES_COMMAND_OK) << PQresultErrorMessage(held);
    PQclear(held);
    EXPECT_EQ(c.call(), DB_ERROR_UNREACHABLE);
    EXPECT_NE(std::string(DBLastError()).find(c.reason), std::string::npos) << DBLastError();
    PQclear(PQexec(holder, "ROLLBACK"));
    PQclear(PQexec(holder, "DROP TRIGGER IF EXISTS slow ON peripherals"));
    PQfinish(holder);
  }
  ASSERT_EQ(DBOpen(location_.c_str()), DB_OK) << DBLastError();
  EXPECT_EQ(DBImportRecord(&row), DB_OK) << DBLastError();
}

// libpq prints the server's notices on stderr unless told otherwise, and a CUPS backend's
// stderr is read by cupsd as messages: they go into the library's reason text instead.
// The most memory this process has held since the last call, in KiB: the high-water mark,
// reset each time.
int64_t PeakSinceLastKiB() {
  std::FILE *status = std::fopen("/proc/self/status", "r");
  int64_t peak = -1;
  char line[256];
  while (status != nullptr && std::fgets(line, sizeof line, status) != nullptr) {
    long long kib = 0;
    if (std::sscanf(line, "VmHWM: %lld kB", &kib) == 1) {
      peak = kib;
    }
  }
  if (status != nullptr) {
    std::fclose(status);
  }
  std::FILE *reset = std::fopen("/proc/self/clear_refs", "w");
  if (reset != nullptr) {
    std::fputs("5", reset);
    std::fclose(reset);
  }
  return peak;
}

// A host's role may write texts of any length behind the library's back (a status display of
// megabytes on each of its records); the reads bring no more of them than the records hold,
// so a reader of the fleet (tandril serve) never holds them whole.
TEST_F(ServerFleet, TextsWrittenBehindTheLibrarysBackAreReadNoLongerThanTheirFields) {
  PeripheralId ids[4] = {};
  for (int i = 0; i < 4; ++i) {
    ids[i] = Add("Model " + std::to_string(i), "LPT" + std::to_string(i + 1));
    ASSERT_NE(ids[i], 0u) << DBLastError();
  }
  for (int record = 0; record < 5; ++record) {
    StatusRecord status{};
    status.until = 1000 + record;
    status.present = DB_STATUS_CODE;
    status.code = 10001 + static_cast<uint32_t>(record);
    for (const PeripheralId id : ids) {
      ASSERT_EQ(DBRecordStatus(id, &status), DB_OK) << DBLastError();
    }
  }
  Inventory inventory{};
  ASSERT_EQ(DBSetInventory(ids[0], &inventory), DB_OK) << DBLastError();
  // 8 MB each (the server keeps them compressed): bytea comes as hex, twice that.
  const std::string huge = "convert_to(repeat('x', 8000000), 'UTF8')";
  ServerExec("UPDATE status_events SET display = " + huge +
             ", held_by = repeat('h', 8000000);"
             "UPDATE inventory SET model = " +
             huge + ", serial = " + huge + ", device_id = " + huge + ", config = " + huge);
  constexpr int64_t kAllowedKiB = 32 * 1024;

  std::vector<StatusRecord> history(DB_HISTORY_MAX_RECORDS);
  uint32_t total = 0;
  int64_t before = PeakSinceLastKiB();
  ASSERT_EQ(DBStatusHistory(ids[0], history.data(), DB_HISTORY_MAX_RECORDS, &total), DB_OK)
      << DBLastError();
  EXPECT_LT(PeakSinceLastKiB() - before, kAllowedKiB) << "the history";
  ASSERT_EQ(total, 5u);
  EXPECT_EQ(std::string(history[0].display), std::string(sizeof history[0].display - 1, 'x'));
  EXPECT_EQ(std::string(history[0].heldBy), std::string(sizeof history[0].heldBy - 1, 'h'));

  std::vector<FleetStatus> fleet(8);
  before = PeakSinceLastKiB();
  ASSERT_EQ(DBListFleetStatus(fleet.data(), 8, &total), DB_OK) << DBLastError();
  EXPECT_LT(PeakSinceLastKiB() - before, kAllowedKiB) << "the fleet";
  ASSERT_EQ(total, 4u);
  EXPECT_EQ(fleet[3].status.code, 10005u);
  EXPECT_EQ(std::string(fleet[3].status.display),
            std::string(sizeof fleet[3].status.display - 1, 'x'));

  Inventory read{};
  before = PeakSinceLastKiB();
  ASSERT_EQ(DBGetInventory(ids[0], &read), DB_OK) << DBLastError();
  EXPECT_LT(PeakSinceLastKiB() - before, kAllowedKiB) << "the inventory";
  EXPECT_EQ(std::string(read.config), std::string(sizeof read.config - 1, 'x'));
}

TEST_F(ServerFaults, TheServersNoticesNeverReachStderr) {
  const PeripheralId id = Add("Model A");
  ASSERT_NE(id, 0u) << DBLastError();
  ServerExec(
      "CREATE FUNCTION chatty() RETURNS trigger LANGUAGE plpgsql AS"
      " 'BEGIN RAISE NOTICE ''a notice from the test''; IF NEW.port = ''\\x4c505433''::bytea"
      " THEN RAISE EXCEPTION ''refused by the test''; END IF; RETURN NEW; END';"
      "CREATE TRIGGER chatty BEFORE INSERT ON peripherals FOR EACH ROW EXECUTE FUNCTION chatty()");
  const fs::path caught = dir_ / "stderr";
  std::fflush(stderr);
  const int saved = dup(STDERR_FILENO);
  std::FILE *file = std::fopen(caught.c_str(), "w");
  ASSERT_NE(file, nullptr);
  dup2(fileno(file), STDERR_FILENO);

  const PeripheralId noticed = Add("Model B", "LPT2");
  const PeripheralId refused = Add("Model C", "LPT3");
  const std::string why = DBLastError();
  // The server ends the session between two calls: its last words arrive as a notice.
  ServerExec(
      "SELECT pg_terminate_backend(pid) FROM pg_stat_activity"
      " WHERE application_name = 'tandril' AND pid <> pg_backend_pid()");
  const std::string name = Name(id);

  std::fflush(stderr);
  dup2(saved, STDERR_FILENO);
  close(saved);
  std::fclose(file);
  EXPECT_NE(noticed, 0u);
  EXPECT_EQ(refused, 0u);
  EXPECT_NE(why.find("refused by the test"), std::string::npos) << why;
  EXPECT_NE(why.find("a notice from the test"), std::string::npos) << why;
  EXPECT_EQ(name, "Model A");
  EXPECT_EQ(ReadBytes(caught), "");
}

}  // namespace
}  // namespace tandril::peridb_test
