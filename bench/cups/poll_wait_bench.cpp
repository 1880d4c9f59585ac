// tandril-bench-pollwait: how long a CUPS job waits for a port that tandril watch's status
// poll holds. The printer gives no PJL answer, so each poll round holds LPT1 its whole wait
// for one; a job is started the moment the poll's query reaches the printer (the poll then
// holds the port for its answer wait), and its whole run, as lp as cupsd runs a backend of
// mode 0755, is set against the same job on a free port, alternating round by round.
// Usage: tandril-bench-pollwait [--table FILE] [--quick] [--programs DIR]
//   --programs DIR: DIR/bin/tandril and DIR/backend/tandril instead of the build's own (the
//   programs of another build, for a figure before a change).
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
#include <string>
#include <thread>
#include <vector>

#include "common/run_as_lp.h"
#include "common/stats.h"
#include "common/table.h"
#include "support/child_process.h"
#include "support/cups_server.h"
#include "support/vprinter_mount.h"

namespace {

using tandril::testsupport::TestEnvironment;
using tandril::testsupport::VPrinterMount;
using Clock = std::chrono::steady_clock;
using tandril::bench::RunAsLp;

constexpr std::string_view kQuery = "@PJL INFO STATUS";
// Within one read and one retry of the job's: what giving the port up at once may add.
constexpr double kWaitGoalMs = 250.0;

std::size_t Count(const std::string &text, std::string_view what) {
  std::size_t count = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
    ++count;
  }
  return count;
}

}  // namespace

int main(int argc, char **argv) {
  tandril::bench::TakeTableOption(argc, argv);
  int rounds = 8;
  std::string cli = tandril::testsupport::CliPath();
  std::string backend = tandril::cupstest::BackendPath();
  std::string label = "this build";
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--quick") == 0) {
      rounds = 2;
    } else if (std::strcmp(argv[i], "--programs") == 0 && i + 1 < argc) {
      label = argv[++i];
      cli = label + "/bin/tandril";
      backend = label + "/backend/tandril";
    } else {
      std::fprintf(stderr,
                   "usage: tandril-bench-pollwait [--table FILE] [--quick] [--programs DIR]\n");
      return 2;
    }
  }
  const passwd *lpEntry = getpwnam("lp");
  if (lpEntry == nullptr || geteuid() != 0) {
    std::fprintf(stderr, "tandril-bench-pollwait: needs root and a user lp\n");
    return 1;
  }
  const passwd lp = *lpEntry;
  VPrinterMount printer(VPrinterMount::Access::kEveryone);
  if (!printer.ok() || !printer.SetPjl(0, false) || !printer.SetPresent(1, false) ||
      !printer.SetPresent(2, false)) {
    std::fprintf(stderr, "tandril-bench-pollwait: %s\n", printer.error().c_str());
    return 1;
  }
  TestEnvironment env;
  chmod(env.dir().c_str(), 0755);
  if (chown(env.dir().c_str(), lp.pw_uid, lp.pw_gid) != 0) {
    std::fprintf(stderr, "tandril-bench-pollwait: cannot give %s to lp\n", env.dir().c_str());
    return 1;
  }
  env.WriteRegistry(true, false, &printer);
  std::ofstream(env.registryPath(), std::ios::app)
      << "\n[HKEY_LOCAL_MACHINE\\Software\\Tandril\\Watch]\n\"StatusPollSeconds\"=dword:00000005\n";
  const std::vector<std::string> settings = {
      "TANDRIL_REGISTRY=" + env.registryPath(), "TANDRIL_DB=" + env.dbPath(),
      "TANDRIL_SHM_NAME=" + env.shmName(), "DEVICE_URI=tandril://LPT1"};
  const std::string jobFile = env.dir() + "/job.prn";
  std::ofstream(jobFile, std::ios::binary) << "one page\f";
  chmod(jobFile.c_str(), 0644);
  const auto job = [&] {
    return RunAsLp({backend, "1", "lp", "bench", "1", "", jobFile}, settings, lp);
  };
  // The first job registers the printer and learns that it leaves the page count unanswered.
  if (job() < 0) {
    std::fprintf(stderr, "tandril-bench-pollwait: the first job failed (%s)\n", backend.c_str());
    return 1;
  }
  const std::string log = env.dir() + "/watch.log";
  const int watch = tandril::testsupport::StartLogged({cli, "watch"}, log);
  if (watch <= 0) {
    std::fprintf(stderr, "tandril-bench-pollwait: cannot start %s watch\n", cli.c_str());
    return 1;
  }
  std::vector<double> held;
  std::vector<double> free;
  bool failed = false;
  for (int round = 0; round < rounds && !failed; ++round) {
    // The poll's next query, within two of its rounds: it holds the port from then on.
    const std::size_t before = Count(printer.Received(0), kQuery);
    const auto limit = Clock::now() + std::chrono::seconds(12);
    while (Count(printer.Received(0), kQuery) == before && Clock::now() < limit) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (Count(printer.Received(0), kQuery) == before) {
      std::fprintf(stderr, "tandril-bench-pollwait: the poll never asked\n%s",
                   tandril::testsupport::FileText(log).c_str());
      failed = true;
      break;
    }
    const double waited = job();
    // The same job once the poll has let go (a job that waited for it ends after it), well
    // before its next round.
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    const double alone = job();
    if (waited < 0 || alone < 0) {
      std::fprintf(stderr, "tandril-bench-pollwait: a job failed\n");
      failed = true;
      break;
    }
    held.push_back(waited);
    free.push_back(alone);
  }
  tandril::testsupport::StopChild(watch, std::chrono::milliseconds(3000));
  if (failed) {
    return 1;
  }
  std::vector<double> added;
  for (std::size_t i = 0; i < held.size(); ++i) {
    added.push_back(held[i] - free[i]);
  }
  const tandril::bench::Summary a = tandril::bench::Summarize(added);
  const tandril::bench::Paired p = tandril::bench::SummarizePaired(held, free);
  tandril::bench::Row row;
  row.measure = "CUPS job that finds the watch poll holding its port";
  row.module = p.module.median;
  row.reference = p.reference.median;
  row.unit = "ms/job";
  row.ratio = a.median;
  row.goal = "<= " + tandril::bench::Format(kWaitGoalMs, 0) + " ms added";
  row.verdict =
      a.median <= kWaitGoalMs ? tandril::bench::Verdict::kMet : tandril::bench::Verdict::kMissed;
  row.note = std::to_string(a.n) + " rounds (" + label + "); the job started as the poll's query " +
             "reached the printer, against the same job on the free port; added per round " +
             tandril::bench::FormatRange(a, 1) + " ms (the ratio column); held " +
             tandril::bench::FormatRange(p.module, 1) + " ms, free " +
             tandril::bench::FormatRange(p.reference, 1) + " ms";
  tandril::bench::Emit(row);
  return 0;
}
