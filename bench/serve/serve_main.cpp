// tandril serve over a fleet of 10,000 printers on 100 hosts (PostgreSQL): the fleet page and
// /api/peripherals one request at a time (p95 latency, size), 50 clients at once for 10 s
// (errors, requests per second), and the server's peak resident memory; each beside the
// stylesheet, a static file the same HTTP library serves from memory. Needs a server: run
// under tests/pg/with-server (scripts/bench does).
// Usage: tandril-bench-serve [--table FILE] [--quick]; TANDRIL_BENCH_SUPPLIES=N gives each
// printer N supplies (0 to 4, 4 unless set).
#include <arpa/inet.h>
#include <libpq-fe.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "common/stats.h"
#include "common/table.h"
#include "support/child_process.h"
#include "support/frozen_server.h"
#include "support/vprinter_mount.h"
#include "tandril/peridb_host.h"

namespace tandril::bench {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kPrinters = 10000;
constexpr int kHosts = 100;
constexpr int kClients = 50;
// serve takes at most 32 connections at once from one address: the clients come from this
// many loopback addresses (127.0.0.2 on), so that they stay under it, as the clients of a
// real fleet page do.
constexpr int kClientAddresses = 10;
// Run repeats these three limits as text in the goal column, so a change here needs the same
// change there.
constexpr double kMaxP95Ms = 100;
constexpr double kMaxBodyBytes = 1024 * 1024;
constexpr double kMaxResidentMiB = 50;

// A status of 0 means that no HTTP answer came back; callers count it as a failure because it is
// not 200.
struct Answer {
  int status = 0;
  size_t bodyBytes = 0;
};

// One GET on a connection of its own, read to the server's close; from 127.0.0.(1 + source)
// when source is not 0.
Answer Get(uint16_t port, const std::string &path, int source = 0) {
  Answer answer;
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in from{};
  from.sin_family = AF_INET;
  from.sin_addr.s_addr = htonl(INADDR_LOOPBACK + static_cast<uint32_t>(source));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || (source != 0 && bind(fd, reinterpret_cast<sockaddr *>(&from), sizeof from) != 0) ||
      connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
    close(fd);
    return answer;
  }
  const std::string request =
      "GET " + path + " HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n";
  if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) !=
      static_cast<ssize_t>(request.size())) {
    close(fd);
    return answer;
  }
  std::string bytes;
  char buffer[65536];
  for (ssize_t got; (got = recv(fd, buffer, sizeof buffer, 0)) > 0;) {
    bytes.append(buffer, static_cast<size_t>(got));
  }
  close(fd);
  const size_t split = bytes.find("\r\n\r\n");
  if (bytes.rfind("HTTP/1.1 ", 0) == 0 && split != std::string::npos) {
    answer.status = std::atoi(bytes.c_str() + 9);
    answer.bodyBytes = bytes.size() - split - 4;
  }
  return answer;
}

// Runs one statement and prints the connection's message when it fails. The result is cleared on
// both paths, as libpq leaves that to the caller.
bool Exec(PGconn *conn, const std::string &sql) {
  PGresult *result = PQexec(conn, sql.c_str());
  const bool ok =
      PQresultStatus(result) == PGRES_COMMAND_OK || PQresultStatus(result) == PGRES_TUPLES_OK;
  if (!ok) {
    std::fprintf(stderr, "bench: %s\n", PQerrorMessage(conn));
  }
  PQclear(result);
  return ok;
}

// Supplies per printer: TANDRIL_BENCH_SUPPLIES (0 to 4), 4 unless set.
int SuppliesPerPrinter() {
  const char *text = std::getenv("TANDRIL_BENCH_SUPPLIES");
  const int count = text != nullptr && *text != '\0' ? std::atoi(text) : 4;
  return std::clamp(count, 0, 4);
}

// The fleet: kPrinters on kHosts hosts, each with a status record, one in ten out of paper,
// a named host and supplies.
bool Populate(const char *server) {
  if (DBOpen(server) != DB_OK) {  // sets the tables up
    std::fprintf(stderr, "bench: %s\n", DBLastError());
    return false;
  }
  DBClose();
  PGconn *conn = PQconnectdb(server);
  const std::string now = std::to_string(static_cast<long long>(std::time(nullptr)));
  const bool ok =
      PQstatus(conn) == CONNECTION_OK &&
      Exec(conn,
           "TRUNCATE supplies, supply_reads, host_names, counter_readings, inventory, "
           "status_events, peripherals") &&
      Exec(conn,
           "INSERT INTO peripherals (host, name, port, type, first_seen, last_seen) SELECT"
           " 'bench-host-' || lpad((g % " +
               std::to_string(kHosts) +
               ")::text, 3, '0'),"
               " convert_to('MFG:Bench;MDL:Model ' || g || ';CMD:PJL;', 'UTF8'),"
               " convert_to('LPT' || (1 + g % 3), 'UTF8'), convert_to('Tandril', 'UTF8'), " +
               now + " - 86400, " + now + " - g % 600 FROM generate_series(0, " +
               std::to_string(kPrinters - 1) + ") g") &&
      Exec(conn,
           "INSERT INTO status_events (peripheral, first_at, last_at, present, code, online,"
           " lines, display, held_by) SELECT id, " +
               now + " - 3600, " + now +
               " - 60, 7,"
               " CASE WHEN id % 10 = 0 THEN 41038 ELSE 10001 END, CASE WHEN id % 10 = 0 THEN 0"
               " ELSE 1 END, 0, convert_to(CASE WHEN id % 10 = 0 THEN 'LOAD A4' ELSE '00 READY'"
               " END, 'UTF8'), 'tandril watch' FROM peripherals") &&
      // Each printer's page counter read once a day for 30 days, a few pages a day.
      Exec(conn,
           "INSERT INTO counter_readings (peripheral, first_at, last_at, flags, pages, added)"
           " SELECT p.id, " +
               now + " - d * 86400, " + now +
               " - d * 86400 + 60, 0, 1000 + (30 - d) * 7, CASE WHEN d = 30 THEN 0 ELSE 7 END"
               " FROM peripherals p, generate_series(0, 30) d ORDER BY d DESC, p.id") &&
      // Each host's name, and each printer's supplies as a network printer's poll records
      // them: a toner at some percentage, then a drum, a waste box and a fuser whose levels
      // take the special values in turn (a mono laser's set is four).
      Exec(conn,
           "INSERT INTO host_names (host, name, recorded_at) SELECT DISTINCT host,"
           " 'print-room-' || substr(host, 12), " +
               now + " FROM peripherals") &&
      Exec(conn, "INSERT INTO supply_reads (peripheral, read_at) SELECT id, " + now +
                     " - 60 FROM peripherals") &&
      Exec(conn,
           "INSERT INTO supplies (peripheral, position, supply, level, max_capacity, kind,"
           " description) SELECT p.id, s - 1, s, CASE s WHEN 1 THEN p.id % 4001 WHEN 2 THEN"
           " CASE WHEN p.id % 5 = 0 THEN -3 ELSE 20000 END WHEN 3 THEN -2 ELSE 40 END,"
           " CASE s WHEN 1 THEN 4000 WHEN 2 THEN 25000 WHEN 3 THEN 100 ELSE -1 END,"
           " CASE s WHEN 1 THEN 3 WHEN 2 THEN 9 WHEN 3 THEN 4 ELSE 15 END,"
           " convert_to(CASE s WHEN 1 THEN 'Black Toner Cartridge' WHEN 2 THEN 'Imaging Drum'"
           " WHEN 3 THEN 'Waste Toner Box' ELSE 'Fuser Unit' END, 'UTF8')"
           " FROM peripherals p, generate_series(1, " +
               std::to_string(SuppliesPerPrinter()) + ") s") &&
      Exec(conn, "ANALYZE peripherals, status_events, counter_readings, supplies, supply_reads");
  PQfinish(conn);
  return ok;
}

// The serve process's resident memory, at its peak and now, in MiB.
std::pair<double, double> ResidentMiB(int pid) {
  // If the process has gone, the file does not open and both figures stay 0, which Run reports as
  // a missed goal.
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  double peak = 0;
  double now = 0;
  for (std::string line; std::getline(status, line);) {
    // The kernel gives these values in kB. atof skips the blanks before the number and stops at
    // the unit, so 51200 kB becomes 50 MiB.
    if (line.rfind("VmHWM:", 0) == 0) {
      peak = std::atof(line.c_str() + 6) / 1024;
    } else if (line.rfind("VmRSS:", 0) == 0) {
      now = std::atof(line.c_str() + 6) / 1024;
    }
  }
  return {peak, now};
}

// p95 by nearest rank.
double P95(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  // Adding 99 before the division rounds the rank up, and the 1 taken off makes it an index. 400
  // samples give rank 380 and index 379; 60 give rank 57 and index 56.
  return samples.empty() ? 0 : samples[(samples.size() * 95 + 99) / 100 - 1];
}

// requests and p95 include the failed requests; errors tells how many of them there were.
struct Load {
  long requests = 0;
  long errors = 0;
  double seconds = 0;
  double p95 = 0;
};

// kClients threads, each asking for the paths in turn until the time is up, spread over
// kClientAddresses addresses.
Load Hammer(uint16_t port, const std::vector<std::string> &paths, std::chrono::seconds length) {
  std::atomic<long> errors{0};
  std::vector<std::vector<double>> times(kClients);
  const auto begin = Clock::now();
  const auto end = begin + length;
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c) {
    clients.emplace_back([&, c] {
      for (size_t i = static_cast<size_t>(c); Clock::now() < end; ++i) {
        const auto start = Clock::now();
        if (Get(port, paths[i % paths.size()], 1 + c % kClientAddresses).status != 200) {
          errors.fetch_add(1);
        }
        times[c].push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
      }
    });
  }
  for (std::thread &client : clients) {
    client.join();
  }
  Load load;
  std::vector<double> all;
  for (const auto &t : times) {
    all.insert(all.end(), t.begin(), t.end());
  }
  load.requests = static_cast<long>(all.size());
  load.errors = errors.load();
  load.seconds = std::chrono::duration<double>(Clock::now() - begin).count();
  load.p95 = P95(all);
  return load;
}

int Run(bool quick) {
  const char *server = std::getenv("TANDRIL_TEST_PG");
  if (server == nullptr) {
    std::fprintf(
        stderr,
        "tandril-bench-serve: TANDRIL_TEST_PG is not set: run under tests/pg/with-server\n");
    return 1;
  }
  if (!Populate(server)) {
    return 1;
  }
  char dir[] = "/tmp/tandril-bench-serve.XXXXXX";
  if (mkdtemp(dir) == nullptr) {
    return 1;
  }
  const std::string log = std::string(dir) + "/log";
  const int pid = testsupport::StartLogged(
      {testsupport::CliPath(), "--db", server, "serve", "--listen", "127.0.0.1:0"}, log);
  uint16_t port = 0;
  for (int i = 0; i < 500 && port == 0; ++i) {
    const std::string text = testsupport::FileText(log);
    const size_t at = text.find("listening on http://127.0.0.1:");
    if (at != std::string::npos && text.find('\n', at) != std::string::npos) {
      port = static_cast<uint16_t>(std::atoi(text.c_str() + at + 30));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (port == 0) {
    std::fprintf(stderr, "tandril-bench-serve: the server did not start:\n%s\n",
                 testsupport::FileText(log).c_str());
    testsupport::StopChild(pid, std::chrono::milliseconds(1000));
    return 1;
  }
  const int requests = quick ? 60 : 400;
  (void)Get(port, "/");  // the first read of the fleet
  // Where the peak is reached: after the first read, after each target alone, after the load.
  std::string peaks = "peak after the first read " + Format(ResidentMiB(pid).first, 1) + " MiB";
  struct Target {
    const char *measure;
    const char *path;
  };
  const Target targets[] = {{"serve fleet page (100 rows) p95", "/"},
                            {"serve /api/peripherals (1000 rows) p95", "/api/peripherals"},
                            {"serve fleet page, last of 100 pages p95", "/?offset=9900&sort=last"},
                            {"serve /metrics (10,000 printers) p95", "/metrics"}};
  int failures = 0;
  std::vector<double> runningMs[2];  // the fleet page and /metrics, for the stopped rows
  for (const Target &target : targets) {
    // The page and the stylesheet in turn, so both see the same machine.
    std::vector<double> ms;
    std::vector<double> cssMs;
    size_t bytes = 0;
    for (int i = 0; i < requests; ++i) {
      auto start = Clock::now();
      const Answer answer = Get(port, target.path);
      ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
      failures += answer.status == 200 ? 0 : 1;
      bytes = std::max(bytes, answer.bodyBytes);
      start = Clock::now();
      failures += Get(port, "/static/style.css").status == 200 ? 0 : 1;
      cssMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    if (std::strcmp(target.path, "/") == 0 || std::strcmp(target.path, "/metrics") == 0) {
      runningMs[std::strcmp(target.path, "/") == 0 ? 0 : 1] = ms;
    }
    Row row;
    row.measure = target.measure;
    row.unit = "ms";
    row.module = P95(ms);
    row.reference = P95(cssMs);
    row.ratio = row.reference > 0 ? row.module / row.reference : 0;
    // The metrics hold every printer: their size is reported, not held to a page's bound.
    const bool metrics = std::strcmp(target.path, "/metrics") == 0;
    row.goal = metrics ? "<= 100 ms" : "<= 100 ms, <= 1 MB";
    row.verdict =
        row.module <= kMaxP95Ms && (metrics || static_cast<double>(bytes) <= kMaxBodyBytes)
            ? Verdict::kMet
            : Verdict::kMissed;
    const Summary summary = Summarize(ms);
    row.note = Format(static_cast<double>(bytes) / 1024, 1) + " KiB; median " +
               Format(summary.median, 2) + " ms, max " + Format(summary.max, 1) +
               " ms (the database is read again at most every 2 s); reference: the "
               "stylesheet; " +
               std::to_string(kPrinters) + " printers on " + std::to_string(kHosts) + " hosts, " +
               std::to_string(SuppliesPerPrinter()) + " supplies each";
    Emit(row);
    peaks += ", " + std::string(target.path) + " " + Format(ResidentMiB(pid).first, 1);
  }

  const Load load = Hammer(port, {"/", "/api/peripherals", "/?state=paper-out", "/metrics"},
                           std::chrono::seconds(quick ? 2 : 10));
  const Load cssLoad = Hammer(port, {"/static/style.css"}, std::chrono::seconds(quick ? 2 : 10));
  Row concurrent;
  concurrent.measure = "serve 50 clients, pages and API, errors";
  concurrent.module = static_cast<double>(load.errors);
  concurrent.reference = static_cast<double>(cssLoad.errors);
  concurrent.unit = "errors";
  concurrent.ratio = 0;
  concurrent.goal = "0 errors";
  concurrent.verdict = load.errors == 0 ? Verdict::kMet : Verdict::kMissed;
  concurrent.note = "from " + std::to_string(kClientAddresses) + " loopback addresses, " +
                    std::to_string(load.requests) + " requests in " + Format(load.seconds, 1) +
                    " s (" + Format(static_cast<double>(load.requests) / load.seconds, 0) +
                    "/s, p95 " + Format(load.p95, 1) + " ms); the stylesheet alone: " +
                    Format(static_cast<double>(cssLoad.requests) / cssLoad.seconds, 0) +
                    "/s, p95 " + Format(cssLoad.p95, 2) + " ms";
  Emit(concurrent);

  const auto [peak, now] = ResidentMiB(pid);
  Row memory;
  memory.measure = "serve resident memory, peak";
  memory.module = peak;
  memory.hasReference = false;
  memory.unit = "MiB";
  memory.goal = "<= 50 MiB";
  memory.verdict = peak > 0 && peak <= kMaxResidentMiB ? Verdict::kMet : Verdict::kMissed;
  memory.note = "after the load; " + Format(now, 1) + " MiB now; " + peaks;
  Emit(memory);

  // The database server stopped outright (SIGSTOP to every process of it): the pages answer
  // from the last read, and SIGTERM ends serve while its read hangs.
  {
    testsupport::FrozenServer frozen(server);
    if (frozen.pids().empty()) {
      std::fprintf(stderr, "tandril-bench-serve: the server's processes were not found\n");
      ++failures;
    }
    const Target stopped[] = {{"serve fleet page p95, database stopped vs running", "/"},
                              {"serve /metrics p95, database stopped vs running", "/metrics"}};
    for (size_t t = 0; t < 2; ++t) {
      std::vector<double> ms;
      int answered = 0;
      for (int i = 0; i < requests; ++i) {
        const auto start = Clock::now();
        const Answer answer = Get(port, stopped[t].path);
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        failures += answer.status == 200 ? 0 : 1;
        answered += answer.status == 200 ? 1 : 0;
      }
      Row row;
      row.measure = stopped[t].measure;
      row.unit = "ms";
      row.module = P95(ms);
      row.reference = P95(runningMs[t]);
      row.ratio = row.reference > 0 ? row.module / row.reference : 0;
      row.goal = "<= 100 ms";
      row.verdict = row.module <= kMaxP95Ms ? Verdict::kMet : Verdict::kMissed;
      const Summary summary = Summarize(ms);
      row.note = std::to_string(answered) + " of " + std::to_string(requests) +
                 " answered 200; median " + Format(summary.median, 2) + " ms, max " +
                 Format(summary.max, 1) +
                 " ms (a request waits at most 1 s for a read it asked for, and none once the "
                 "database counts as silent); reference: the same path with the server "
                 "running, above";
      Emit(row);
    }
    const auto start = Clock::now();
    kill(pid, SIGTERM);
    while (!testsupport::HasEnded(pid) && Clock::now() - start < std::chrono::seconds(10)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    const double stopMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    Row stop;
    stop.measure = "serve SIGTERM to exit, database stopped";
    stop.module = stopMs;
    stop.hasReference = false;
    stop.unit = "ms";
    stop.goal = "<= 2000 ms";
    stop.verdict = stopMs <= 2000 ? Verdict::kMet : Verdict::kMissed;
    stop.note = "its read of the database still hangs in the stopped server";
    Emit(stop);
  }
  testsupport::StopChild(pid, std::chrono::milliseconds(2000));
  std::filesystem::remove_all(dir);
  return failures == 0 ? 0 : 1;
}

}  // namespace
}  // namespace tandril::bench

int main(int argc, char **argv) {
  tandril::bench::TakeTableOption(argc, argv);
  // Looked at after TakeTableOption has taken out its own option, so --quick is the first argument
  // even when --table FILE came before it.
  const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
  return tandril::bench::Run(quick);
}
