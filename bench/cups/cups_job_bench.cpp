// tandril-bench-cups: one 1 MiB job through a private cupsd and the CUPS backend, against
// `tandril print` of the same file to the same virtual printer. Every run is a whole process
// (or, through cupsd, from `lp` to the job's completion), run as lp as cupsd runs the
// backend, alternating round by round; medians are shown.
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "common/stats.h"
#include "port/status_request.h"
#include "support/cups_server.h"
#include "support/vprinter_mount.h"

namespace {

using tandril::cupstest::CupsServer;
using tandril::testsupport::TestEnvironment;
using tandril::testsupport::VPrinterMount;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kJobSize = 1 << 20;
constexpr std::string_view kListedId = "MFG:ZQ;MDL:ZQ Marlin;CMD:PJL,PCL;CLS:PRINTER;";

double Ms(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

// Runs argv as user lp with `env` added; the wall time from fork to its exit, or a negative
// value when it failed.
double RunAsLp(const std::vector<std::string> &argv, const std::vector<std::string> &env,
               const passwd &lp) {
  std::vector<std::string> environment = env;
  environment.push_back("PATH=/usr/bin:/bin");
  environment.push_back("HOME=/tmp");
  std::vector<std::string> args = argv;
  std::vector<char *> argp;
  std::vector<char *> envp;
  for (std::string &a : args) {
    argp.push_back(a.data());
  }
  argp.push_back(nullptr);
  for (std::string &e : environment) {
    envp.push_back(e.data());
  }
  envp.push_back(nullptr);
  const auto start = Clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    if (setgroups(0, nullptr) != 0 || setgid(lp.pw_gid) != 0 || setuid(lp.pw_uid) != 0) {
      _exit(126);
    }
    freopen("/dev/null", "w", stdout);
    freopen("/dev/null", "w", stderr);
    execve(argp[0], argp.data(), envp.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  const double ms = Ms(Clock::now() - start);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? ms : -1;
}

}  // namespace

int main(int argc, char **argv) {
  const int rounds = argc > 1 && std::strcmp(argv[1], "--quick") == 0 ? 3 : 15;
  const passwd *lpEntry = getpwnam("lp");
  if (lpEntry == nullptr || geteuid() != 0) {
    std::fprintf(stderr, "tandril-bench-cups: needs root and a user lp\n");
    return 1;
  }
  const passwd lp = *lpEntry;
  VPrinterMount printer(VPrinterMount::Access::kEveryone);
  if (!printer.ok() || !printer.SetDeviceId(0, kListedId)) {
    std::fprintf(stderr, "tandril-bench-cups: %s\n", printer.error().c_str());
    return 1;
  }
  TestEnvironment env;
  chmod(env.dir().c_str(), 0755);
  if (chown(env.dir().c_str(), lp.pw_uid, lp.pw_gid) != 0) {
    std::fprintf(stderr, "tandril-bench-cups: cannot give %s to lp\n", env.dir().c_str());
    return 1;
  }
  env.WriteRegistry(true, false, &printer);
  const std::map<std::string, std::string> settings = {{"TANDRIL_REGISTRY", env.registryPath()},
                                                       {"TANDRIL_DB", env.dbPath()},
                                                       {"TANDRIL_SHM_NAME", env.shmName()}};
  CupsServer cupsd(settings);
  if (!cupsd.ok()) {
    std::fprintf(stderr, "tandril-bench-cups: %s\n", cupsd.error().c_str());
    return 1;
  }
  if (cupsd.Client({"lpadmin", "-p", "bench", "-E", "-v", "tandril://LPT1", "-m", "raw"}).status !=
      0) {
    std::fprintf(stderr, "tandril-bench-cups: lpadmin failed\n");
    return 1;
  }
  const std::string file = cupsd.dir() + "/job.bin";
  {
    std::mt19937 random(1);
    std::string bytes(kJobSize, '\0');
    for (char &c : bytes) {
      c = static_cast<char>(random() & 0xff);
    }
    std::ofstream(file, std::ios::binary) << bytes;
  }
  // One byte: what a run costs whatever the job (process, module, database, channel, the
  // back-channel read).
  const std::string tiny = cupsd.dir() + "/tiny.bin";
  std::ofstream(tiny, std::ios::binary) << "x";
  std::vector<std::string> envList;
  for (const auto &[name, value] : settings) {
    envList.push_back(name + "=" + value);
  }

  std::size_t expected = kJobSize;
  auto arrived = [&] {
    const std::string total = printer.ReadCtl(0, tandril::vprinter::CtlFile::kReceivedTotal);
    return !total.empty() && std::stoull(total) == tandril::kStatusRequest.size() + expected;
  };
  // Through cupsd: from lp to the job's completion. The first job also registers the printer.
  auto throughCupsd = [&]() -> double {
    printer.ClearReceived(0);
    expected = kJobSize;
    const auto start = Clock::now();
    const std::string id = CupsServer::JobIdFrom(cupsd.Client({"lp", "-d", "bench", file}).output);
    if (id.empty() || !cupsd.WaitCompleted(id, 60)) {
      return -1;
    }
    const double ms = Ms(Clock::now() - start);
    return arrived() ? ms : -1;
  };
  auto checked = [&](double ms) { return ms >= 0 && arrived() ? ms : -1; };
  auto backend = [&](const std::string &job) {
    printer.ClearReceived(0);
    expected = job == file ? kJobSize : 1;
    std::vector<std::string> e = envList;
    e.push_back("DEVICE_URI=tandril://LPT1");
    return checked(
        RunAsLp({tandril::cupstest::BackendPath(), "1", "lp", "bench", "1", "", job}, e, lp));
  };
  auto print = [&](const std::string &job, std::vector<std::string> extra) {
    printer.ClearReceived(0);
    expected = job == file ? kJobSize : 1;
    std::vector<std::string> args{tandril::testsupport::CliPath(), "print", "1", job};
    args.insert(args.end(), extra.begin(), extra.end());
    return checked(RunAsLp(args, envList, lp));
  };
  if (throughCupsd() < 0) {
    std::fprintf(stderr, "tandril-bench-cups: the first job did not arrive whole\n%s",
                 cupsd.ErrorLog().c_str());
    return 1;
  }

  struct Row {
    const char *what;
    std::vector<double> ms;
  };
  std::vector<Row> rows = {{"lp -> completed, through cupsd and the backend", {}},
                           {"backend alone (as cupsd runs it, as lp)", {}},
                           {"tandril print (answer wait 1 s, its default)", {}},
                           {"tandril print --answer-wait 0.001", {}},
                           {"backend alone, 1-byte job", {}},
                           {"tandril print --answer-wait 0.001, 1-byte job", {}}};
  for (int round = 0; round < rounds; ++round) {
    const double values[] = {throughCupsd(),  backend(file),
                             print(file, {}), print(file, {"--answer-wait", "0.001"}),
                             backend(tiny),   print(tiny, {"--answer-wait", "0.001"})};
    for (std::size_t i = 0; i < rows.size(); ++i) {
      if (values[i] < 0) {
        std::fprintf(stderr, "tandril-bench-cups: %s failed in round %d\n", rows[i].what, round);
        return 1;
      }
      rows[i].ms.push_back(values[i]);
    }
  }
  const double reference = tandril::bench::Summarize(rows[3].ms).median;
  std::printf("1 MiB job to the virtual printer (all mode), %d rounds, medians\n", rounds);
  std::printf("%-50s %10s %10s %10s %8s\n", "measure", "median ms", "min ms", "max ms", "ratio");
  for (const Row &row : rows) {
    const tandril::bench::Summary s = tandril::bench::Summarize(row.ms);
    std::printf("%-50s %10.1f %10.1f %10.1f %8.3f\n", row.what, s.median, s.min, s.max,
                s.median / reference);
  }
  return 0;
}
