// tandril-bench-cups: jobs through the CUPS backend against the stock parallel backend on
// the same device node, and `tandril print` against cat to it, on a virtual printer; one
// 1 MiB job through a private cupsd besides. Every run is a whole process (or, through
// cupsd, from `lp` to the job's completion), run as lp as cupsd runs a backend of mode
// 0755, alternating round by round; medians are shown.
// Usage: tandril-bench-cups [--table FILE] [--quick]
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "base/status_models.h"
#include "common/run_as_lp.h"
#include "common/stats.h"
#include "common/table.h"
#include "support/cups_server.h"
#include "support/vprinter_mount.h"

namespace {

using tandril::cupstest::CupsServer;
using tandril::testsupport::TestEnvironment;
using tandril::testsupport::VPrinterMount;
using Clock = std::chrono::steady_clock;
using tandril::bench::RunAsLp;

// Large enough that moving the data counts; the 4 KiB job below shows mostly the fixed cost of
// starting and ending a job.
constexpr std::size_t kJobSize = 1 << 20;
constexpr std::size_t kSmallJobSize = 4096;
// What the end-of-job page count may add to a 4 KiB job.
constexpr double kJobCounterGoalMs = 5.0;
constexpr const char *kStockParallel = "/usr/lib/cups/backend/parallel";
// Upper limits on the ratio of medians: 1.0 means no slower than the reference, 1.5 means at most
// half as long again.
constexpr double kBackendGoal = 1.0;
constexpr double kPrintGoal = 1.5;
constexpr double kHelpGoal = 4.0;
// The model "ZQ Marlin" is a row of kModelTable, so this printer qualifies for kStatusRequest, and
// its command set names PJL but not TZN. The byte check in main allows for that request.
constexpr std::string_view kListedId = "MFG:ZQ;MDL:ZQ Marlin;CMD:PJL,PCL;CLS:PRINTER;";

double Ms(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

// The generator is seeded with the size, so a job of a given size has the same bytes in each run
// of the benchmark and figures from different runs compare like with like. Returns `path` so that
// the call can initialise the job's name.
std::string WriteJob(const std::string &path, std::size_t size) {
  std::mt19937 random(static_cast<unsigned>(size));
  std::string bytes(size, '\0');
  for (char &c : bytes) {
    c = static_cast<char>(random() & 0xff);
  }
  std::ofstream(path, std::ios::binary) << bytes;
  return path;
}

// Emits module against reference, both medians of whole runs; the ratio is of the medians.
void EmitPair(const std::string &what, const std::vector<double> &ours,
              const std::vector<double> &theirs, double goal, const std::string &reference) {
  // The rounds are summarised three ways here, but the verdict rests on the ratio of the two
  // medians; the per-round ratios go into the note only. Medians of 30 ms and 20 ms give 1.5,
  // which just meets a goal of 1.5.
  const tandril::bench::Paired p = tandril::bench::SummarizePaired(ours, theirs);
  tandril::bench::Row row;
  row.measure = what;
  row.module = p.module.median;
  row.reference = p.reference.median;
  row.unit = "ms/job";
  row.ratio = p.reference.median > 0 ? p.module.median / p.reference.median : 0;
  row.goal = "<= " + tandril::bench::Format(goal, 2) + "x " + reference;
  row.verdict =
      row.ratio <= goal ? tandril::bench::Verdict::kMet : tandril::bench::Verdict::kMissed;
  row.note = std::to_string(p.module.n) + " alternating rounds, medians; ours " +
             tandril::bench::FormatRange(p.module, 1) + " ms, " + reference + " " +
             tandril::bench::FormatRange(p.reference, 1) + " ms; per-round ratio " +
             tandril::bench::FormatRange(p.ratio, 3);
  tandril::bench::Emit(row);
}

// Emits what `ours` adds to `theirs`: the median of the per-round differences, in ms.
void EmitAdded(const std::string &what, const std::vector<double> &ours,
               const std::vector<double> &theirs, double goalMs, const std::string &reference) {
  std::vector<double> added;
  for (std::size_t i = 0; i < ours.size() && i < theirs.size(); ++i) {
    // Subtracting within a round cancels drift that both runs share. Rounds of 12, 20, 13 against
    // 10, 19, 9 add 2, 1 and 4 ms, so the median added is 2, although the medians themselves, 13
    // and 10, differ by 3.
    added.push_back(ours[i] - theirs[i]);
  }
  const tandril::bench::Summary a = tandril::bench::Summarize(added);
  const tandril::bench::Paired p = tandril::bench::SummarizePaired(ours, theirs);
  tandril::bench::Row row;
  row.measure = what;
  row.module = p.module.median;
  row.reference = p.reference.median;
  row.unit = "ms/job";
  // This row's ratio field holds milliseconds, not a quotient, because the goal is stated as time
  // added; the note tells the reader so.
  row.ratio = a.median;
  row.goal = "<= " + tandril::bench::Format(goalMs, 1) + " ms added";
  row.verdict =
      a.median <= goalMs ? tandril::bench::Verdict::kMet : tandril::bench::Verdict::kMissed;
  row.note = std::to_string(a.n) + " alternating rounds; added per round " +
             tandril::bench::FormatRange(a, 2) + " ms (the ratio column); " + reference + " " +
             tandril::bench::FormatRange(p.reference, 1) + " ms";
  tandril::bench::Emit(row);
}

// What one program run cost the dynamic loader. Over the files of a run, objects are added up
// while relocations keep the largest count seen.
struct LoaderFacts {
  long objects = 0;
  long relocations = 0;
};

// Sums what the loader wrote to prefix.PID: each object it mapped ("generating link map")
// and the relocations of the run, dlopen included (the final "number of relocations:").
LoaderFacts ReadLoaderFacts(const std::string &dir, const std::string &prefix) {
  LoaderFacts facts;
  facts.objects = 1;  // the program itself, which gets no link map line
  // `prefix` must be `dir`, a slash and a name, since the directory part is cut off by length. The
  // loader appends a dot and the process id to the name; keeping the dot in the match stops "run1"
  // from also taking files of a "run10".
  const std::string base = prefix.substr(dir.size() + 1) + ".";
  for (const auto &entry : std::filesystem::directory_iterator(dir)) {
    if (entry.path().filename().string().rfind(base, 0) != 0) {
      continue;
    }
    std::ifstream in(entry.path());
    for (std::string line; std::getline(in, line);) {
      if (line.find("generating link map") != std::string::npos) {
        ++facts.objects;
      }
      // At the start, and at the end as a final count that includes what dlopen added.
      for (const char *key : {"final number of relocations:", "number of relocations:"}) {
        const std::size_t at = line.find(key);
        if (at != std::string::npos) {
          const long count = std::atol(line.c_str() + at + std::strlen(key));
          // The count is printed more than once in a run and the later one includes the earlier,
          // so the counts must not be summed: 100 and then 140 give 140.
          facts.relocations = std::max(facts.relocations, count);
          // The longer key contains the shorter one, so the line is done once either has matched.
          break;
        }
      }
    }
  }
  return facts;
}

// For a figure without a counterpart: no goal is set and the verdict stays kInfo.
void EmitAlone(const std::string &what, const std::vector<double> &ms, const std::string &note) {
  const tandril::bench::Summary s = tandril::bench::Summarize(ms);
  tandril::bench::Row row;
  row.measure = what;
  row.module = s.median;
  row.hasReference = false;
  row.unit = "ms/job";
  row.note = std::to_string(s.n) + " rounds, median; range " + tandril::bench::FormatRange(s, 1) +
             " ms" + note;
  tandril::bench::Emit(row);
}

}  // namespace

// Works in stages: set up the printer, the settings and cupsd; run one untimed job through cupsd
// and one through the stock backend; time the alternating rounds; then run the programs again for
// the loader's account, the database timings and the sync counts. Those last stages add logging or
// a preloaded library, so they stay out of the timed rounds.
int main(int argc, char **argv) {
  // Must come before the next line, which looks for --quick in argv[1] only: the table option is
  // taken out of argv here.
  tandril::bench::TakeTableOption(argc, argv);
  const int rounds = argc > 1 && std::strcmp(argv[1], "--quick") == 0 ? 3 : 15;
  const passwd *lpEntry = getpwnam("lp");
  // Root is needed to give the directory to lp below and for RunAsLp to change groups and ids in
  // its child.
  if (lpEntry == nullptr || geteuid() != 0) {
    std::fprintf(stderr, "tandril-bench-cups: needs root and a user lp\n");
    return 1;
  }
  if (access(kStockParallel, X_OK) != 0) {
    std::fprintf(stderr, "tandril-bench-cups: no %s (Debian: cups-filters)\n", kStockParallel);
    return 1;
  }
  // getpwnam returns static storage that a later lookup may overwrite, so the record is copied.
  // Its string pointers still refer to that storage; the code here and RunAsLp use only the
  // numeric ids.
  const passwd lp = *lpEntry;
  // Declared before the environment and cupsd, so it is destroyed after both of them.
  VPrinterMount printer(VPrinterMount::Access::kEveryone);
  if (!printer.ok() || !printer.SetDeviceId(0, kListedId)) {
    std::fprintf(stderr, "tandril-bench-cups: %s\n", printer.error().c_str());
    return 1;
  }
  TestEnvironment env;
  chmod(env.dir().c_str(), 0755);
  // The programs run as lp and keep their files here, so lp must own the directory, not merely be
  // able to read it.
  if (chown(env.dir().c_str(), lp.pw_uid, lp.pw_gid) != 0) {
    std::fprintf(stderr, "tandril-bench-cups: cannot give %s to lp\n", env.dir().c_str());
    return 1;
  }
  env.WriteRegistry(true, false, &printer);
  // One set of settings serves both CupsServer and, as envList, the programs started directly.
  // Both kinds of job therefore work on the same registry, database and shared memory name.
  const std::map<std::string, std::string> settings = {{"TANDRIL_REGISTRY", env.registryPath()},
                                                       {"TANDRIL_DB", env.dbPath()},
                                                       {"TANDRIL_SHM_NAME", env.shmName()}};
  CupsServer cupsd(settings);
  if (!cupsd.ok()) {
    std::fprintf(stderr, "tandril-bench-cups: %s\n", cupsd.error().c_str());
    return 1;
  }
  // A raw queue passes the job on without filtering, which is what lets the number of bytes
  // received be compared with the size of the file.
  if (cupsd.Client({"lpadmin", "-p", "bench", "-E", "-v", "tandril://LPT1", "-m", "raw"}).status !=
      0) {
    std::fprintf(stderr, "tandril-bench-cups: lpadmin failed\n");
    return 1;
  }
  const std::string big = WriteJob(cupsd.dir() + "/job.bin", kJobSize);
  const std::string small = WriteJob(cupsd.dir() + "/small.bin", kSmallJobSize);
  const std::string node = printer.DevicePath(0);
  std::vector<std::string> envList;
  for (const auto &[name, value] : settings) {
    envList.push_back(name + "=" + value);
  }

  // What the printer must hold after a run: the module's status request comes first on a
  // port it has not settled yet, the backend's page count query last, so only the total is
  // compared.
  std::size_t expected = kJobSize;
  // Needs `expected` set and the received bytes cleared before the run, as each job runner below
  // does. With the request allowed, a 4096-byte job may total 4096 or 4188 (92 bytes of request),
  // each with or without the page count query. Any other total, or none, fails the run.
  auto arrived = [&](bool withRequest) {
    const std::string total = printer.ReadCtl(0, tandril::vprinter::CtlFile::kReceivedTotal);
    if (total.empty()) {
      return false;
    }
    const std::size_t got = std::stoull(total);
    const std::size_t query = tandril::testsupport::kJobEndQuery.size();
    const std::size_t request = withRequest ? tandril::kStatusRequest.size() : 0;
    return got == expected || got == expected + request || got == expected + query ||
           got == expected + request + query;
  };
  // Turns a run whose bytes did not all arrive into -1, the same failure value RunAsLp uses. The
  // time is already taken when this is called, so reading the printer's total is not part of the
  // figure.
  auto checked = [&](double ms, bool withRequest) {
    return ms >= 0 && arrived(withRequest) ? ms : -1;
  };
  // Through cupsd: from lp to the job's completion. The first job also registers the printer.
  auto throughCupsd = [&]() -> double {
    printer.ClearReceived(0);
    expected = kJobSize;
    const auto start = Clock::now();
    // lp prints the id of the job it queued; an empty id means that submitting failed, and there
    // is nothing to wait for.
    const std::string id = CupsServer::JobIdFrom(cupsd.Client({"lp", "-d", "bench", big}).output);
    if (id.empty() || !cupsd.WaitCompleted(id, 60)) {
      return -1;
    }
    return checked(Ms(Clock::now() - start), true);
  };
  // Starts the backend directly with the arguments cupsd gives one: job id, user, title, copies,
  // options and file, with the device in DEVICE_URI. `counters` false switches off the page count,
  // the other side of the pair that measures its cost.
  auto backend = [&](const std::string &job, std::size_t size, bool counters = true) {
    printer.ClearReceived(0);
    expected = size;
    std::vector<std::string> e = envList;
    e.push_back("DEVICE_URI=tandril://LPT1");
    if (!counters) {
      e.push_back("TANDRIL_JOB_COUNTERS=off");
    }
    return checked(
        RunAsLp({tandril::cupstest::BackendPath(), "1", "lp", "bench", "1", "", job}, e, lp), true);
  };
  // Same arguments and same device node as the module's backend, so the two differ in the program
  // alone. False: no status request is allowed for in the total.
  auto stock = [&](const std::string &job, std::size_t size) {
    printer.ClearReceived(0);
    expected = size;
    std::vector<std::string> e = envList;
    e.push_back("DEVICE_URI=parallel:" + node);
    return checked(RunAsLp({kStockParallel, "1", "lp", "bench", "1", "", job}, e, lp), false);
  };
  auto print = [&](const std::string &job, std::size_t size) {
    printer.ClearReceived(0);
    expected = size;
    return checked(RunAsLp({tandril::testsupport::CliPath(), "print", "1", job}, envList, lp),
                   true);
  };
  // Nothing is printed by this run or the next, so RunAsLp's own result is enough and the printer
  // is not checked.
  auto help = [&] { return RunAsLp({tandril::testsupport::CliPath(), "--help"}, envList, lp); };
  auto trueRun = [&] { return RunAsLp({"/bin/true"}, envList, lp); };
  // RunAsLp opens the node as cat's standard output after the change to lp, so the opening of the
  // device is inside the measured time, as it is for the other programs.
  auto cat = [&](const std::string &job, std::size_t size) {
    printer.ClearReceived(0);
    expected = size;
    return checked(RunAsLp({"/bin/cat", job}, envList, lp, node), false);
  };
  // Its time is dropped: this job registers the printer, work that later jobs should not be
  // charged with, and shows early whether the whole path works.
  if (throughCupsd() < 0) {
    std::fprintf(stderr, "tandril-bench-cups: the first job did not arrive whole\n%s",
                 cupsd.ErrorLog().c_str());
    return 1;
  }
  if (stock(small, kSmallJobSize) < 0) {
    std::fprintf(stderr, "tandril-bench-cups: the stock parallel backend failed on %s\n",
                 node.c_str());
    return 1;
  }

  // The enumerators index both `names` and `ms`, so the names must keep this order, and kCount
  // must stay last because it sizes both arrays.
  enum Series {
    kCupsd,
    kBig,
    kBigStock,
    kSmall,
    kSmallStock,
    kSmallCounted,
    kSmallUncounted,
    kPrint,
    kCat,
    kHelp,
    kTrue,
    kCount
  };
  const char *names[kCount] = {"through cupsd",
                               "backend, 1 MiB",
                               "stock, 1 MiB",
                               "backend, 4 KiB",
                               "stock, 4 KiB",
                               "backend, 4 KiB, page count read",
                               "backend, 4 KiB, TANDRIL_JOB_COUNTERS=off",
                               "tandril print",
                               "cat to the device node",
                               "tandril --help",
                               "/bin/true"};
  std::vector<double> ms[kCount];
  for (int round = 0; round < rounds; ++round) {
    // Each pair back to back, in turn first and second.
    const bool oursFirst = round % 2 == 0;
    // Runs both sides in the same round and swaps the order each round, so neither side always
    // finds the caches and the device as the other left them. With 15 rounds ours goes first in 8
    // and second in 7.
    auto pair = [&](Series ours, auto runOurs, Series theirs, auto runTheirs) {
      if (oursFirst) {
        ms[ours].push_back(runOurs());
        ms[theirs].push_back(runTheirs());
      } else {
        ms[theirs].push_back(runTheirs());
        ms[ours].push_back(runOurs());
      }
    };
    // Has no counterpart, so it is run once a round outside the pairs.
    ms[kCupsd].push_back(throughCupsd());
    pair(
        kBig, [&] { return backend(big, kJobSize); }, kBigStock,
        [&] { return stock(big, kJobSize); });
    pair(
        kSmall, [&] { return backend(small, kSmallJobSize); }, kSmallStock,
        [&] { return stock(small, kSmallJobSize); });
    // Both sides are the module's backend; their difference is the cost of the page count read.
    pair(
        kSmallCounted, [&] { return backend(small, kSmallJobSize); }, kSmallUncounted,
        [&] { return backend(small, kSmallJobSize, false); });
    pair(
        kPrint, [&] { return print(big, kJobSize); }, kCat, [&] { return cat(big, kJobSize); });
    pair(kHelp, help, kTrue, trueRun);
    // Each series gained exactly one sample in this round, so back() is this round's result. One
    // failure ends the benchmark, which keeps -1 out of the medians.
    for (int i = 0; i < kCount; ++i) {
      if (ms[i].back() < 0) {
        std::fprintf(stderr, "tandril-bench-cups: %s failed in round %d\n", names[i], round);
        return 1;
      }
    }
  }
  std::printf("jobs to the virtual printer (all mode), %d rounds\n", rounds);
  EmitPair("CUPS job 1 MiB vs stock parallel backend", ms[kBig], ms[kBigStock], kBackendGoal,
           "parallel:");
  EmitPair("CUPS job 4 KiB vs stock parallel backend", ms[kSmall], ms[kSmallStock], kBackendGoal,
           "parallel:");
  EmitAdded("CUPS job 4 KiB: the end-of-job page count read", ms[kSmallCounted],
            ms[kSmallUncounted], kJobCounterGoalMs, "TANDRIL_JOB_COUNTERS=off");
  EmitPair("tandril print 1 MiB vs cat to the device", ms[kPrint], ms[kCat], kPrintGoal, "cat");
  EmitPair("tandril --help vs /bin/true", ms[kHelp], ms[kTrue], kHelpGoal, "/bin/true");

  // What each program maps and relocates, from the dynamic loader's own account.
  const std::string debugDir = env.dir() + "/ld-debug";
  mkdir(debugDir.c_str(), 0777);
  // mkdir's mode is cut by the umask; chmod sets it in full, since the programs write their loader
  // files, and later their sync counts, here as lp.
  chmod(debugDir.c_str(), 0777);
  // A program to run under the loader's debug output. An empty extraEnv adds nothing, and `out` is
  // where its standard output goes, which for cat is the device node.
  struct Program {
    const char *what;
    std::vector<std::string> argv;
    std::string extraEnv;
    std::string out = "/dev/null";
  };
  const Program programs[] = {
      {"CUPS job 4 KiB, backend",
       {tandril::cupstest::BackendPath(), "1", "lp", "bench", "1", "", small},
       "DEVICE_URI=tandril://LPT1"},
      {"CUPS job 4 KiB, stock parallel",
       {kStockParallel, "1", "lp", "bench", "1", "", small},
       "DEVICE_URI=parallel:" + node},
      {"tandril print 1 MiB", {tandril::testsupport::CliPath(), "print", "1", big}, ""},
      {"tandril --help", {tandril::testsupport::CliPath(), "--help"}, ""},
      {"cat 1 MiB to the device", {"/bin/cat", big}, "", node},
      {"/bin/true", {"/bin/true"}, ""},
  };
  int n = 0;
  for (const Program &program : programs) {
    // A prefix of its own for each program, so that one program's files are not counted for
    // another.
    const std::string prefix = debugDir + "/run" + std::to_string(n++);
    std::vector<std::string> e = envList;
    e.push_back("LD_DEBUG=statistics,files");
    e.push_back("LD_DEBUG_OUTPUT=" + prefix);
    if (!program.extraEnv.empty()) {
      e.push_back(program.extraEnv);
    }
    printer.ClearReceived(0);
    (void)RunAsLp(program.argv, e, lp, program.out);
    const LoaderFacts facts = ReadLoaderFacts(debugDir, prefix);
    tandril::bench::Row row;
    row.measure = std::string("libraries loaded: ") + program.what;
    row.module = facts.objects;
    row.hasReference = false;
    row.unit = "objects";
    row.note = std::to_string(facts.relocations) + " relocations (LD_DEBUG=statistics), " +
               std::to_string(facts.objects) + " objects mapped (LD_DEBUG=files, the program " +
               "included)";
    tandril::bench::Emit(row);
  }
  EmitAlone("CUPS job 1 MiB, lp to completed through cupsd", ms[kCupsd],
            "; cupsd's own scheduling included");

  // The database path of a job by itself: its calls in a process of their own, timed inside
  // it, on the same file the jobs above used (its WAL as they left it).
  std::vector<double> phases[7];
  const std::string dbOut = debugDir + "/dbjob.out";
  // Twice the usual rounds, 30 or 6 with --quick, as each process gives a single short sample. Job
  // numbers start at 1000 here and at 2000 in the sync runs below, so the two sets do not overlap.
  for (int round = 0; round < rounds * 2; ++round) {
    const std::string job = std::to_string(1000 + round);
    if (RunAsLp({TANDRIL_BENCH_DBJOB, job, std::to_string(100 + round)}, envList, lp, dbOut) < 0) {
      std::fprintf(stderr, "tandril-bench-cups: tandril-bench-dbjob failed in round %d\n", round);
      return 1;
    }
    std::ifstream in(dbOut);
    // The output is read as seven numbers in a fixed order: the six phases named in phaseNames,
    // then the total at index 6.
    for (std::vector<double> &phase : phases) {
      double v = -1;
      in >> v;
      phase.push_back(v);
    }
  }
  // fsync and fdatasync calls: of each whole backend job, tandril print and the calls alone.
  const std::string counts = debugDir + "/syncs";
  // Runs a program with the counting library preloaded and returns its fsync and fdatasync calls
  // added together, or -1 when the run failed or left no counts.
  auto syncsOf = [&](const std::vector<std::string> &argv, const std::string &extra,
                     const std::string &out) {
    // Without this, a run that wrote no counts would be given those of the run before.
    std::remove(counts.c_str());
    std::vector<std::string> e = envList;
    e.push_back(std::string("LD_PRELOAD=") + TANDRIL_BENCH_SYNCCOUNT);
    e.push_back("TANDRIL_SYNC_COUNT_FILE=" + counts);
    if (!extra.empty()) {
      e.push_back(extra);
    }
    printer.ClearReceived(0);
    if (RunAsLp(argv, e, lp, out) < 0) {
      return -1;
    }
    std::ifstream in(counts);
    std::string word;
    int fsyncs = -1;
    int fdatasyncs = -1;
    in >> word >> fsyncs >> word >> fdatasyncs;
    // The file is read as two pairs of a word and a number. Both numbers start at -1, so a missing
    // file is told apart from a true count of zero: 0 and 1 give 1, while no file gives -1.
    return fsyncs < 0 || fdatasyncs < 0 ? -1 : fsyncs + fdatasyncs;
  };
  std::vector<int> jobSyncs;
  std::vector<int> printSyncs;
  std::vector<int> aloneSyncs;
  for (int round = 0; round < rounds; ++round) {
    jobSyncs.push_back(
        syncsOf({tandril::cupstest::BackendPath(), "1", "lp", "bench", "1", "", small},
                "DEVICE_URI=tandril://LPT1", "/dev/null"));
    printSyncs.push_back(
        syncsOf({tandril::testsupport::CliPath(), "print", "1", big}, "", "/dev/null"));
    aloneSyncs.push_back(
        syncsOf({TANDRIL_BENCH_DBJOB, std::to_string(2000 + round), "7"}, "", "/dev/null"));
  }
  auto listed = [](const std::vector<int> &v) {
    std::string text;
    for (const int n : v) {
      text += (text.empty() ? "" : ",") + std::to_string(n);
    }
    return text;
  };
  // The highest count of any single run decides, not a median, because the goal limits each job.
  // The runs of the calls alone appear in the note but not in the verdict.
  const int worst = std::max(*std::max_element(jobSyncs.begin(), jobSyncs.end()),
                             *std::max_element(printSyncs.begin(), printSyncs.end()));
  // A failed count is -1 and would pass the "at most 1" test, so the goal can be met only when
  // each job and print run was counted.
  const bool counted = *std::min_element(jobSyncs.begin(), jobSyncs.end()) >= 0 &&
                       *std::min_element(printSyncs.begin(), printSyncs.end()) >= 0;
  const tandril::bench::Summary total = tandril::bench::Summarize(phases[6]);
  tandril::bench::Row row;
  row.measure = "database path per job (file database)";
  row.module = total.median;
  row.hasReference = false;
  row.unit = "ms/job";
  row.goal = "<= 0.5 ms, <= 1 fdatasync";
  // A median of 0.42 ms with a worst count of 1 meets the goal; a single run with 2 misses it,
  // however fast the calls were.
  row.verdict = counted && total.median <= 0.5 && worst <= 1 ? tandril::bench::Verdict::kMet
                                                             : tandril::bench::Verdict::kMissed;
  const char *phaseNames[6] = {"open",          "find on LPT1", "port and name",
                               "status record", "page count",   "close"};
  std::string detail;
  for (int i = 0; i < 6; ++i) {
    // Each phase has a median of its own, so the six need not add up to the median of the total.
    detail += std::string(i == 0 ? "" : ", ") + phaseNames[i] + " " +
              tandril::bench::Format(tandril::bench::Summarize(phases[i]).median, 3);
  }
  row.note = std::to_string(total.n) + " processes, medians in ms: " + detail + "; total range " +
             tandril::bench::FormatRange(total, 3) +
             " ms; fsync+fdatasync per 4 KiB backend job: " + listed(jobSyncs) +
             "; per tandril print: " + listed(printSyncs) +
             "; per process of the calls alone: " + listed(aloneSyncs);
  tandril::bench::Emit(row);
  // A missed goal shows in its row only and does not change the exit status.
  return 0;
}
