// The peripheral database on a server beside the same work on a SQLite file, on this
// machine: registrations per second from 16 hosts at once, one host's DBGetList among a
// fleet of 100,000 rows, and a lookup from this host's copy while the server is down. Needs a
// server: run under tests/pg/with-server (scripts/bench does). With --failover, under
// tests/pg/with-server --standby: the time from the primary's death to the first
// registration on the promoted standby.
// Usage: tandril-bench-db [--table FILE] [--quick | --failover]
#include <libpq-fe.h>
#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "common/stats.h"
#include "common/table.h"
#include "support/shared_memory.h"
#include "tandril/peridb_host.h"

namespace tandril::bench {
namespace {

constexpr int kHosts = 16;
constexpr int kFleetRows = 100000;
constexpr int kOwnRows = 100;  // the measured host's share of the fleet

double Seconds(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

struct Start {
  pthread_barrier_t barrier;
  int failed;
};

// kHosts processes, each its own host, register `perHost` printers and then probe them
// again, all at once. Registrations (new and repeated) per second of wall time; *refused
// counts those that gave 0 (a file's writers can wait past the busy timeout).
double RegistrationsPerSecond(const std::string &location, int perHost, int *refused) {
  auto *start = testsupport::MapShared<Start>();
  testsupport::InitSharedBarrier(start->barrier, kHosts + 1);
  std::vector<pid_t> children;
  for (int h = 0; h < kHosts; ++h) {
    const pid_t pid = fork();
    if (pid == 0) {
      setenv("TANDRIL_HOST_ID", ("bench-host-" + std::to_string(h)).c_str(), 1);
      const bool opened = DBOpen(location.c_str()) == DB_OK;
      pthread_barrier_wait(&start->barrier);
      for (int round = 0; opened && round < 2; ++round) {
        for (int i = 0; i < perHost; ++i) {
          // On a file every process is the same host: keep their printers apart by name.
          const std::string model = "Bench " + std::to_string(h) + "/" + std::to_string(i);
          if (DBAddEntry(0, model.c_str(), "LPT1", "Tandril") == 0) {
            __atomic_add_fetch(&start->failed, 1, __ATOMIC_RELAXED);
          }
        }
      }
      _exit(opened ? 0 : 1);
    }
    children.push_back(pid);
  }
  pthread_barrier_wait(&start->barrier);
  const auto began = std::chrono::steady_clock::now();
  int bad = 0;
  for (pid_t pid : children) {
    int status = 0;
    waitpid(pid, &status, 0);
    bad += WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 1;
  }
  const double elapsed = Seconds(std::chrono::steady_clock::now() - began);
  *refused = start->failed;
  testsupport::UnmapShared(start);
  if (bad != 0) {
    std::printf("  %d hosts could not open %s\n", bad, location.c_str());
    return 0;
  }
  return (2.0 * kHosts * perHost - *refused) / elapsed;
}

// Median microseconds of DBGetList for this host.
double ListMicroseconds(int calls, uint32_t *count) {
  std::vector<double> samples;
  for (int i = 0; i < calls; ++i) {
    const auto began = std::chrono::steady_clock::now();
    *count = DBGetList(DB_LIST_ALL)->count;
    samples.push_back(Seconds(std::chrono::steady_clock::now() - began) * 1e6);
  }
  return Summarize(samples).median;
}

bool FillFleet(const char *server) {
  PGconn *conn = PQconnectdb(server);
  bool ok = PQstatus(conn) == CONNECTION_OK;
  if (ok) {
    // The other hosts' rows, straight in; the measured host's come through DBAddEntry.
    const std::string sql =
        "INSERT INTO peripherals (host, name, port, type, first_seen, last_seen)"
        " SELECT 'fleet-' || (g % 999), convert_to('Model ' || g, 'UTF8'), 'LPT1', 'Tandril',"
        " 1, 1 FROM generate_series(1, " +
        std::to_string(kFleetRows - kOwnRows) + ") g; ANALYZE peripherals";
    PGresult *result = PQexec(conn, sql.c_str());
    ok = PQresultStatus(result) == PGRES_COMMAND_OK;
    if (!ok) {
      std::printf("  cannot fill the fleet: %s", PQresultErrorMessage(result));
    }
    PQclear(result);
  }
  PQfinish(conn);
  return ok;
}

// Median microseconds of DBGetLocalPort for id.
double LookupMicroseconds(PeripheralId id, int calls) {
  std::vector<double> samples;
  for (int i = 0; i < calls; ++i) {
    char port[DB_LOCAL_PORT_SIZE];
    uint32_t size = sizeof port;
    const auto began = std::chrono::steady_clock::now();
    (void)DBGetLocalPort(id, port, &size);
    samples.push_back(Seconds(std::chrono::steady_clock::now() - began) * 1e6);
  }
  return Summarize(samples).median;
}

bool Control(const char *what) {
  const char *ctl = std::getenv("TANDRIL_TEST_PG_CTL");
  return ctl != nullptr && std::system((std::string(ctl) + " " + what).c_str()) == 0;
}

// Registers without pause while the primary is killed and the standby promoted; seconds from
// the kill to the first registration that went through, or a negative number when none did.
double SecondsToFailOver(const char *location) {
  if (DBOpen(location) != DB_OK || DBAddEntry(0, "Before the failover", "LPT1", "Tandril") == 0) {
    std::fprintf(stderr, "tandril-bench-db: %s\n", DBLastError());
    return -1;
  }
  if (!Control("crash")) {
    return -1;
  }
  const auto killed = std::chrono::steady_clock::now();
  std::thread promote([] { (void)Control("promote"); });
  double seconds = -1;
  while (seconds < 0 && Seconds(std::chrono::steady_clock::now() - killed) < 120) {
    if (DBAddEntry(0, "After the failover", "LPT1", "Tandril") != 0) {
      seconds = Seconds(std::chrono::steady_clock::now() - killed);
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  promote.join();
  return seconds;
}

void Report(const std::string &measure, double server, double file, const std::string &unit,
            bool higherIsBetter, const std::string &note) {
  Row row;
  row.measure = measure;
  row.module = server;
  row.reference = file;
  row.unit = unit;
  row.ratio = file > 0 && server > 0 ? (higherIsBetter ? server / file : file / server) : 0;
  row.goal = "-";
  row.note = note;
  Emit(row);
}

}  // namespace
}  // namespace tandril::bench

int main(int argc, char **argv) {
  using namespace tandril::bench;
  TakeTableOption(argc, argv);
  const bool quick = argc > 1 && std::string(argv[1]) == "--quick";
  const char *server = std::getenv("TANDRIL_TEST_PG");
  if (server == nullptr || *server == '\0') {
    std::fprintf(stderr, "tandril-bench-db: no server: run under tests/pg/with-server\n");
    return 1;
  }
  if (argc > 1 && std::string(argv[1]) == "--failover") {
    const char *both = std::getenv("TANDRIL_TEST_PG_FAILOVER_KV");
    if (both == nullptr) {
      std::fprintf(stderr, "tandril-bench-db: run under tests/pg/with-server --standby\n");
      return 1;
    }
    const double seconds = SecondsToFailOver(both);
    Row row;
    row.measure = "primary killed to first registration on the promoted standby";
    row.module = seconds;
    row.hasReference = false;
    row.unit = "s";
    row.ratio = seconds;
    // The library's bounds: 5 s to connect (per address), 10 s for a dead link.
    row.goal = "<= 15 s";
    row.verdict = seconds >= 0 && seconds <= 15 ? Verdict::kMet : Verdict::kMissed;
    row.note =
        "both servers in one key=value location, target_session_attrs=read-write; "
        "the promotion (pg_ctl promote) included; a synchronous standby";
    Emit(row);
    return seconds >= 0 ? 0 : 1;
  }
  char pattern[] = "/tmp/tandril-bench-db-XXXXXX";
  if (mkdtemp(pattern) == nullptr) {
    return 1;
  }
  const std::string file = std::string(pattern) + "/peripherals.db";
  const int perHost = quick ? 50 : 300;

  // Set up both stores before timing anything.
  if (DBOpen(server) != DB_OK || DBOpen(file.c_str()) != DB_OK) {
    std::fprintf(stderr, "tandril-bench-db: %s\n", DBLastError());
    return 1;
  }
  DBClose();
  int serverRefused = 0;
  int fileRefused = 0;
  const double serverRate = RegistrationsPerSecond(server, perHost, &serverRefused);
  const double fileRate = RegistrationsPerSecond(file, perHost, &fileRefused);
  Report("registrations, 16 hosts at once", serverRate, fileRate, "per s", true,
         "server over its Unix socket (module) vs one SQLite file shared by 16 processes "
         "(reference); half new, half repeated probes; refused past the busy timeout: " +
             std::to_string(serverRefused) + " vs " + std::to_string(fileRefused) + " of " +
             std::to_string(2 * kHosts * perHost) + "; ratio = server/file");

  // One host's list among a fleet: 100,000 rows on the server, the host's 100 in a file.
  PGconn *reset = PQconnectdb(server);
  PQclear(PQexec(reset, "TRUNCATE peripherals"));
  PQfinish(reset);
  setenv("TANDRIL_HOST_ID", "bench-measured", 1);
  std::filesystem::remove(file);
  for (const std::string &location : {std::string(server), file}) {
    if (DBOpen(location.c_str()) != DB_OK) {
      std::fprintf(stderr, "tandril-bench-db: %s\n", DBLastError());
      return 1;
    }
    for (int i = 0; i < kOwnRows; ++i) {
      const std::string model = "Own " + std::to_string(i);
      (void)DBAddEntry(0, model.c_str(), "LPT1", "Tandril");
    }
  }
  if (!FillFleet(server)) {
    return 1;
  }
  const int calls = quick ? 50 : 500;
  uint32_t serverCount = 0;
  uint32_t fileCount = 0;
  (void)DBOpen(server);
  const double serverList = ListMicroseconds(calls, &serverCount);
  (void)DBOpen(file.c_str());
  const double fileList = ListMicroseconds(calls, &fileCount);
  DBClose();
  Report("DBGetList, one host of 100,000 rows", serverList, fileList, "us (median)", false,
         "server: " + std::to_string(serverCount) + " of " + std::to_string(kFleetRows) +
             " fleet rows; file: the host's " + std::to_string(fileCount) +
             " rows; ratio = file/server");

  // A lookup this host's copy answers while the server is down, against the same lookup on
  // the file. The list above filled the copy.
  (void)DBOpen(file.c_str());
  const PeripheralId fileId = DBGetList(DB_LIST_ALL)->head->value;
  const double fileLookup = LookupMicroseconds(fileId, calls);
  (void)DBOpen(server);
  const PeripheralId serverId = DBGetList(DB_LIST_ALL)->head->value;
  char shown[DB_LOCAL_PORT_SIZE];
  uint32_t shownSize = sizeof shown;
  const bool found = Control("stop") && DBOpen(server) == DB_OK &&
                     DBGetLocalPort(serverId, shown, &shownSize) == 1;  // says so once, here
  const double copyLookup = found ? LookupMicroseconds(serverId, calls) : 0;
  DBClose();
  (void)Control("start");
  Row lookup;
  lookup.measure = "DBGetLocalPort from this host's copy, server down";
  lookup.module = copyLookup;
  lookup.reference = fileLookup;
  lookup.unit = "us (median)";
  lookup.ratio = copyLookup > 0 ? copyLookup / fileLookup : 0;
  lookup.goal = "<= 2x";
  lookup.verdict = found && lookup.ratio <= 2 ? Verdict::kMet : Verdict::kMissed;
  lookup.note =
      "the server stopped; reference: the same lookup on a SQLite file; "
      "ratio = copy/file";
  Emit(lookup);
  std::filesystem::remove_all(pattern);
  return serverCount == kOwnRows && fileCount == kOwnRows && serverRate > 0 && fileRate > 0 && found
             ? 0
             : 1;
}
