// tandril-bench-network: a network printer on LPT1, the TCP virtual printer behind it.
//   1. One 1 MiB job through the CUPS backend (tandril://LPT1) against the stock CUPS
//      socket backend (socket://ADDR:PORT) to the same listener: whole processes, run as lp
//      as cupsd runs a backend, alternating round by round; medians.
//   2. The channel's write throughput (TRXWriteChannel, 64 KiB a call, 32 MiB a round)
//      against a plain send() loop on a socket of its own to the same listener.
// No agent answers on the loopback for these. The stock backend asks for supply levels over
// SNMP all the same (refused at once); the module is told the printers have none (SnmpPort
// 0), and the port value gives the device ID.
//   3. A 4 KiB job through the CUPS backend with its end-of-job page count read from the
//      printer's agent (a real snmpd on the loopback that answers the Printer MIB's life
//      count itself, and has nothing else: the port's lines read as not available) against
//      the same job with TANDRIL_JOB_COUNTERS=off: the time the read adds.
// Usage: tandril-bench-network [--table FILE] [--quick]
#include <arpa/inet.h>
#include <dlfcn.h>
#include <grp.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "base/unique_fd.h"
#include "common/module_loader.h"
#include "common/run_as_lp.h"
#include "common/stats.h"
#include "common/table.h"
#include "ports/printer_marker_mib.h"
#include "support/cups_server.h"
#include "support/snmpd_agent.h"
#include "support/vprinter_mount.h"
#include "tandril/peridb_host.h"

namespace {

using tandril::UniqueFd;
using tandril::testsupport::TestEnvironment;
using tandril::testsupport::VPrinterMount;
using Clock = std::chrono::steady_clock;
using tandril::bench::RunAsLp;

constexpr std::size_t kJobSize = 1 << 20;
constexpr std::size_t kChunk = 64 << 10;
constexpr std::size_t kStreamBytes = 32 << 20;
constexpr const char *kStockSocket = "/usr/lib/cups/backend/socket";
constexpr const char *kPlainId = "MFG:Bench;MDL:Bench Net 1;CMD:PJL;";
constexpr double kBackendGoal = 1.0;
constexpr double kThroughputGoal = 0.9;
constexpr std::size_t kSmallJobSize = 4096;
constexpr double kJobCounterGoalMs = 5.0;

std::string Bytes(std::size_t size) {
  std::mt19937 random(static_cast<unsigned>(size));
  std::string bytes(size, '\0');
  for (char &c : bytes) {
    c = static_cast<char>(random() & 0xff);
  }
  return bytes;
}

std::uint64_t Received(const VPrinterMount &printer) {
  const std::string total = printer.ReadCtl(0, tandril::vprinter::CtlFile::kReceivedTotal);
  return total.empty() ? 0 : std::stoull(total);
}

// Waits (untimed) until the printer has taken `bytes` in all; false after 30 s.
bool Settled(const VPrinterMount &printer, std::uint64_t bytes) {
  const auto until = Clock::now() + std::chrono::seconds(30);
  while (Received(printer) < bytes) {
    if (Clock::now() > until) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return Received(printer) == bytes;
}

UniqueFd ConnectTo(std::uint16_t port) {
  UniqueFd fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  at.sin_port = htons(port);
  if (connect(fd.get(), reinterpret_cast<sockaddr *>(&at), sizeof at) != 0) {
    return UniqueFd();
  }
  return fd;
}

void EmitPair(const std::string &what, const std::vector<double> &ours,
              const std::vector<double> &theirs, const std::string &unit, bool higherIsBetter,
              double goal, const std::string &reference) {
  const tandril::bench::Paired p = tandril::bench::SummarizePaired(ours, theirs);
  tandril::bench::Row row;
  row.measure = what;
  row.module = p.module.median;
  row.reference = p.reference.median;
  row.unit = unit;
  row.ratio = p.reference.median > 0 ? p.module.median / p.reference.median : 0;
  const bool met = higherIsBetter ? row.ratio >= goal : row.ratio <= goal;
  row.goal = (higherIsBetter ? ">= " : "<= ") + tandril::bench::Format(goal, 2) + "x " + reference;
  row.verdict = met ? tandril::bench::Verdict::kMet : tandril::bench::Verdict::kMissed;
  row.note = std::to_string(p.module.n) + " alternating rounds, medians; ours " +
             tandril::bench::FormatRange(p.module, 1) + ", " + reference + " " +
             tandril::bench::FormatRange(p.reference, 1) + "; per-round ratio " +
             tandril::bench::FormatRange(p.ratio, 3);
  tandril::bench::Emit(row);
}

// The time `ours` adds to `theirs`, round by round: the ratio column holds the median.
void EmitAdded(const std::string &what, const std::vector<double> &ours,
               const std::vector<double> &theirs, double goalMs, const std::string &reference) {
  std::vector<double> added;
  for (std::size_t i = 0; i < ours.size() && i < theirs.size(); ++i) {
    added.push_back(ours[i] - theirs[i]);
  }
  const tandril::bench::Summary a = tandril::bench::Summarize(added);
  const tandril::bench::Paired p = tandril::bench::SummarizePaired(ours, theirs);
  tandril::bench::Row row;
  row.measure = what;
  row.module = p.module.median;
  row.reference = p.reference.median;
  row.unit = "ms/job";
  row.ratio = a.median;
  row.goal = "<= " + tandril::bench::Format(goalMs, 1) + " ms added";
  row.verdict =
      a.median <= goalMs ? tandril::bench::Verdict::kMet : tandril::bench::Verdict::kMissed;
  row.note = std::to_string(a.n) + " alternating rounds; added per round " +
             tandril::bench::FormatRange(a, 2) + " ms (the ratio column); " + reference + " " +
             tandril::bench::FormatRange(p.reference, 1) + " ms";
  tandril::bench::Emit(row);
}

// The module's channel on LPT1, opened from the database's peripheral on it.
struct ModuleSide {
  tandril::host::Module module;
  PeripheralId id = 0;
};

PeripheralId foundOnLpt1 = 0;
std::int32_t Found(PeripheralId id) {
  if (foundOnLpt1 == 0) {
    foundOnLpt1 = id;
  }
  return 1;
}

}  // namespace

int main(int argc, char **argv) {
  tandril::bench::TakeTableOption(argc, argv);
  const int rounds = argc > 1 && std::strcmp(argv[1], "--quick") == 0 ? 3 : 15;
  const passwd *lpEntry = getpwnam("lp");
  if (lpEntry == nullptr || geteuid() != 0) {
    std::fprintf(stderr, "tandril-bench-network: needs root and a user lp\n");
    return 1;
  }
  if (access(kStockSocket, X_OK) != 0) {
    std::fprintf(stderr, "tandril-bench-network: no %s (Debian: cups-daemon)\n", kStockSocket);
    return 1;
  }
  const passwd lp = *lpEntry;
  VPrinterMount printer(VPrinterMount::Access::kOwner, "127.0.0.1:0");
  if (!printer.ok()) {
    std::fprintf(stderr, "tandril-bench-network: %s\n", printer.error().c_str());
    return 1;
  }
  const std::uint16_t port = printer.listenPort();
  TestEnvironment env;
  chmod(env.dir().c_str(), 0755);
  if (chown(env.dir().c_str(), lp.pw_uid, lp.pw_gid) != 0) {
    std::fprintf(stderr, "tandril-bench-network: cannot give %s to lp\n", env.dir().c_str());
    return 1;
  }
  env.WriteRegistry(true, false,
                    {"socket://127.0.0.1:" + std::to_string(port) + "?id=" + kPlainId, "", ""},
                    "\n[HKEY_LOCAL_MACHINE\\Software\\Tandril\\Network]\n"
                    "\"SnmpPort\"=dword:00000000\n");
  const std::vector<std::string> envList = {"TANDRIL_REGISTRY=" + env.registryPath(),
                                            "TANDRIL_DB=" + env.dbPath(),
                                            "TANDRIL_SHM_NAME=" + env.shmName()};
  // The job file, readable by lp.
  const std::string jobPath = env.dir() + "/job.bin";
  std::ofstream(jobPath, std::ios::binary) << Bytes(kJobSize);
  chmod(jobPath.c_str(), 0644);

  // The module registers the printer (the backend opens it by its database entry).
  auto loaded = tandril::host::LoadModule(tandril::testsupport::ModulePath());
  if (!loaded) {
    std::fprintf(stderr, "tandril-bench-network: %s\n", loaded.error().message.c_str());
    return 1;
  }
  tandril::host::Module &module = *loaded;
  if (module.enumPeripherals(Found, "Tandril", "LPT1", 1) != 0 || foundOnLpt1 == 0) {
    std::fprintf(stderr, "tandril-bench-network: the module found nothing on LPT1\n");
    return 1;
  }
  // The database file is lp's too, as the backend writes it.
  for (const std::string &file : {env.dbPath(), env.dbPath() + "-wal", env.dbPath() + "-shm"}) {
    (void)chown(file.c_str(), lp.pw_uid, lp.pw_gid);
  }

  const std::size_t jobEnd = tandril::testsupport::kJobEndQuery.size();
  auto backend = [&] {
    printer.ClearReceived(0);
    std::vector<std::string> e = envList;
    e.push_back("DEVICE_URI=tandril://LPT1");
    const double ms =
        RunAsLp({tandril::cupstest::BackendPath(), "1", "lp", "bench", "1", "", jobPath}, e, lp);
    return ms >= 0 && Settled(printer, kJobSize + jobEnd) ? ms : -1;
  };
  auto stock = [&] {
    printer.ClearReceived(0);
    std::vector<std::string> e = envList;
    e.push_back("DEVICE_URI=socket://127.0.0.1:" + std::to_string(port));
    const double ms = RunAsLp({kStockSocket, "1", "lp", "bench", "1", "", jobPath}, e, lp);
    return ms >= 0 && Settled(printer, kJobSize) ? ms : -1;
  };

  const std::string chunk = Bytes(kChunk);
  auto channel = [&]() -> double {
    printer.ClearReceived(0);
    Channel *open = nullptr;
    if (module.openChannel(foundOnLpt1, 0, 0, 0, &open) != 0) {
      return -1;
    }
    const auto start = Clock::now();
    for (std::size_t sent = 0; sent < kStreamBytes;) {
      std::uint32_t count = static_cast<std::uint32_t>(chunk.size());
      if (module.writeChannel(open, chunk.data(), &count) != 0 || count == 0) {
        module.closeChannel(open);
        return -1;
      }
      sent += count;
    }
    const double s = std::chrono::duration<double>(Clock::now() - start).count();
    module.closeChannel(open);
    return Settled(printer, kStreamBytes) ? kStreamBytes / s / (1 << 20) : -1;
  };
  auto raw = [&]() -> double {
    printer.ClearReceived(0);
    UniqueFd fd = ConnectTo(port);
    if (!fd.valid()) {
      return -1;
    }
    const auto start = Clock::now();
    for (std::size_t sent = 0; sent < kStreamBytes;) {
      const ssize_t n = send(fd.get(), chunk.data(), chunk.size(), MSG_NOSIGNAL);
      if (n <= 0) {
        return -1;
      }
      sent += static_cast<std::size_t>(n);
    }
    const double s = std::chrono::duration<double>(Clock::now() - start).count();
    shutdown(fd.get(), SHUT_WR);
    char sink[256];
    while (recv(fd.get(), sink, sizeof sink, 0) > 0) {
    }
    return Settled(printer, kStreamBytes) ? kStreamBytes / s / (1 << 20) : -1;
  };

  if (backend() < 0 || stock() < 0) {
    std::fprintf(stderr, "tandril-bench-network: a first job did not arrive whole\n");
    return 1;
  }
  std::vector<double> ours, theirs, channelRate, rawRate;
  for (int round = 0; round < rounds; ++round) {
    const bool oursFirst = round % 2 == 0;
    const auto pair = [&](auto first, auto second, std::vector<double> &a, std::vector<double> &b) {
      if (oursFirst) {
        a.push_back(first());
        b.push_back(second());
      } else {
        b.push_back(second());
        a.push_back(first());
      }
    };
    pair(backend, stock, ours, theirs);
    pair(channel, raw, channelRate, rawRate);
    for (const double v : {ours.back(), theirs.back(), channelRate.back(), rawRate.back()}) {
      if (v < 0) {
        std::fprintf(stderr, "tandril-bench-network: a run failed in round %d\n", round);
        return 1;
      }
    }
  }
  // 3. The end-of-job page count from the printer's agent.
  const auto row = [](const tandril::snmp::Oid &column) {
    tandril::snmp::Oid oid = column;
    oid.push_back(1);
    oid.push_back(1);
    return oid;
  };
  // Answered by snmpd itself, as fast as a printer's agent: no handler runs for them.
  const tandril::testsupport::SnmpdAgent snmpd(
      std::vector<tandril::testsupport::SnmpdAgent::MibObject>{
          {row(tandril::snmp::kMarkerCounterUnitColumn), "integer", "7"},
          {row(tandril::snmp::kMarkerLifeCountColumn), "counter", "48213"}});
  if (!snmpd.ok()) {
    std::fprintf(stderr, "tandril-bench-network: %s\n", snmpd.error().c_str());
    return 1;
  }
  char snmpPort[9];
  std::snprintf(snmpPort, sizeof snmpPort, "%08x", snmpd.port());
  env.WriteRegistry(true, false,
                    {"socket://127.0.0.1:" + std::to_string(port) + "?id=" + kPlainId, "", ""},
                    "\n[HKEY_LOCAL_MACHINE\\Software\\Tandril\\Network]\n"
                    "\"SnmpPort\"=dword:" +
                        std::string(snmpPort) + "\n");
  const std::string smallPath = env.dir() + "/small.bin";
  std::ofstream(smallPath, std::ios::binary) << Bytes(kSmallJobSize);
  chmod(smallPath.c_str(), 0644);
  auto small = [&](bool counters) {
    printer.ClearReceived(0);
    std::vector<std::string> e = envList;
    e.push_back("DEVICE_URI=tandril://LPT1");
    if (!counters) {
      e.push_back("TANDRIL_JOB_COUNTERS=off");
    }
    const double ms =
        RunAsLp({tandril::cupstest::BackendPath(), "1", "lp", "bench", "1", "", smallPath}, e, lp);
    // Nothing is asked over the raw port: the job's bytes alone arrive.
    return ms >= 0 && Settled(printer, kSmallJobSize) ? ms : -1;
  };
  std::vector<double> counted, uncounted;
  if (small(true) < 0) {
    std::fprintf(stderr, "tandril-bench-network: the first 4 KiB job did not arrive whole\n");
    return 1;
  }
  for (int round = 0; round < rounds; ++round) {
    if (round % 2 == 0) {
      counted.push_back(small(true));
      uncounted.push_back(small(false));
    } else {
      uncounted.push_back(small(false));
      counted.push_back(small(true));
    }
    if (counted.back() < 0 || uncounted.back() < 0) {
      std::fprintf(stderr, "tandril-bench-network: a 4 KiB job failed in round %d\n", round);
      return 1;
    }
  }

  // The counted runs did read the count: the database has the agent's.
  CounterReading reading{};
  std::uint32_t readings = 0;
  if (DBOpen(env.dbPath().c_str()) != DB_OK ||
      DBCounterHistory(foundOnLpt1, &reading, 1, &readings) != DB_OK || readings == 0 ||
      reading.pages != 48213) {
    std::fprintf(stderr,
                 "tandril-bench-network: the backend recorded no page count from the agent\n");
    return 1;
  }
  DBClose();

  std::printf("network printer: the TCP virtual printer on 127.0.0.1, %d rounds\n", rounds);
  EmitPair("CUPS job 1 MiB to a network printer vs stock socket backend", ours, theirs, "ms/job",
           false, kBackendGoal, "socket:");
  EmitPair("channel write 64 KiB/call to a network printer vs send() loop", channelRate, rawRate,
           "MiB/s", true, kThroughputGoal, "send()");
  EmitAdded("CUPS job 4 KiB to a network printer: the end-of-job SNMP page count read", counted,
            uncounted, kJobCounterGoalMs, "TANDRIL_JOB_COUNTERS=off");
  tandril::host::UnloadModule(module);
  return 0;
}
