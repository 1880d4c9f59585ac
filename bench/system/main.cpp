// tandril-bench: the module against the raw device and the physical limits, on a virtual
// printer. Usage: tandril-bench [--table FILE] [--quick] [SECTION...]
// Sections: throughput waits allocations discovery (default: all, in that order; discovery
// comes last because its probes settle the status request on every port).
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/table.h"
#include "system/rig.h"
#include "system/sections.h"

namespace {

constexpr const char *kSections[] = {"throughput", "waits", "allocations", "discovery"};

bool Known(const std::string &name) {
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
      options.roundMs = 50;
    } else if (arg == "--load") {
      options.load = true;
    } else if (Known(arg)) {
      wanted.push_back(arg);
    } else {
      std::fprintf(stderr,
                   "usage: %s [--table FILE] [--quick] [--load] "
                   "[throughput|waits|allocations|discovery]...\n",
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
