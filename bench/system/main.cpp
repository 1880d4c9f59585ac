// tandril-bench: the module against the raw device and the physical limits, on a virtual
// printer. Usage: tandril-bench [--table FILE] [--quick] [SECTION...]
// Sections: throughput waits allocations discovery (default: all, in that order; discovery
// comes last because its probes settle the status request on every port), and two that
// only ever run when named: open-close (the open + close row of throughput alone) and
// ppoll (the read waits against plain ppoll of waits alone; --runs N of each side).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/table.h"
#include "system/rig.h"
#include "system/sections.h"

namespace {

constexpr const char *kSections[] = {"throughput", "waits", "allocations", "discovery"};
// Rows of the sections above, run alone when named.
constexpr const char *kSingleRows[] = {"open-close", "ppoll"};

bool Known(const std::string &name) {
  for (const char *s : kSingleRows) {
    if (name == s) {
      return true;
    }
  }
  for (const char *s : kSections) {
    if (name == s) {
      return true;
    }
  }
  return false;
}

}  // namespace

int main(int argc, char **argv) {
  using namespace tandril::bench;
  TakeTableOption(argc, argv);
  Options options;
  std::vector<std::string> wanted;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--quick") {
      options.rounds = 3;
      options.waitRuns = 10;
      options.longWaitRuns = 2;
      options.budgetRuns = 3;
      options.ppollRuns = 20;
      options.roundMs = 50;
    } else if (arg == "--load") {
      options.load = true;
    } else if (arg == "--runs" && i + 1 < argc && std::atoi(argv[i + 1]) > 0) {
      options.ppollRuns = std::atoi(argv[++i]);
    } else if (Known(arg)) {
      wanted.push_back(arg);
    } else {
      std::fprintf(stderr,
                   "usage: %s [--table FILE] [--quick] [--load] [--runs N] "
                   "[throughput|waits|allocations|discovery|open-close|ppoll]...\n",
                   argv[0]);
      return 2;
    }
  }
  if (wanted.empty()) {
    wanted.assign(std::begin(kSections), std::end(kSections));
  }

  Rig rig;
  std::string error;
  if (!SetUpRig(rig, error)) {
    std::fprintf(stderr, "tandril-bench: %s\n", error.c_str());
    return 1;
  }
  bool ok = true;
  for (const std::string &row : wanted) {
    const bool single = row == "open-close" || row == "ppoll";
    if (single &&
        !(row == "open-close" ? RunOpenClose(rig, options) : RunPpollWaits(rig, options))) {
      std::fprintf(stderr, "tandril-bench: %s could not be measured\n", row.c_str());
      ok = false;
    }
  }
  for (const char *section : kSections) {
    if (std::find(wanted.begin(), wanted.end(), section) == wanted.end()) {
      continue;
    }
    const std::string s = section;
    const bool done = s == "throughput"    ? RunThroughput(rig, options)
                      : s == "waits"       ? RunWaits(rig, options)
                      : s == "allocations" ? RunAllocations(rig, options)
                                           : RunDiscovery(rig, options);
    if (!done) {
      std::fprintf(stderr, "tandril-bench: %s could not be measured\n", section);
      ok = false;
    }
  }
  return ok ? 0 : 1;
}
