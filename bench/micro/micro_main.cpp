// tandril-bench-micro: the parser and the status request under Google Benchmark, each set
// against its reference benchmark; the medians go into the result table.
// Usage: tandril-bench-micro [--table FILE] [Google Benchmark options]
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "common/table.h"
#include "micro/micro_env.h"

namespace {

using namespace tandril::bench;

// The names must equal the keys that ReportRuns builds. A module name without a median drops the
// row, while a reference name without one only leaves the row without a ratio.
struct Pair {
  const char *measure;
  const char *module;     // benchmark of the module's code
  const char *reference;  // the least the same work can cost; null: none
};

constexpr Pair kPairs[] = {
    {"ParseDeviceId, 64 B ID", "BM_ParseDeviceId/64", "BM_ScanDeviceIdOnce/64"},
    {"ParseDeviceId, 255 B ID", "BM_ParseDeviceId/255", "BM_ScanDeviceIdOnce/255"},
    {"SendStatusRequest, /dev/null port", "BM_SendStatusRequest_DevNull", "BM_RawWrite92_DevNull"},
    {"SendStatusRequest, virtual printer (all)", "BM_SendStatusRequest_VPrinter",
     "BM_RawWrite92_VPrinter"},
    {"SendStatusRequest, unlisted model", "BM_SendStatusRequest_Unlisted", nullptr},
};

// Keeps the median of each benchmark's repetitions, in nanoseconds per iteration.
class TableReporter : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> medianNs;

  void ReportRuns(const std::vector<Run> &runs) override {
    for (const Run &run : runs) {
      // With repetitions the library reports several aggregates for each benchmark; only the
      // median may reach the map, or a later one would overwrite it under the same key.
      if (run.error_occurred || run.run_type != Run::RT_Aggregate ||
          run.aggregate_name != "median") {
        continue;
      }
      // The key is the function name and its arguments, as in "BM_ParseDeviceId/64". The library's
      // full name would also carry suffixes such as "/real_time", and the printer benchmarks would
      // then miss their entries in kPairs.
      std::string key = run.run_name.function_name;
      if (!run.run_name.args.empty()) {
        key += "/" + run.run_name.args;
      }
      // The multiplier is the number of time units in a second, so a median of 2.5 us becomes 2.5
      // * 1e9 / 1e6 = 2500 ns.
      medianNs[key] =
          run.GetAdjustedRealTime() * 1e9 / benchmark::GetTimeUnitMultiplier(run.time_unit);
    }
    // The base class prints the console output, which would be lost without this call.
    ConsoleReporter::ReportRuns(runs);
  }
};

bool HasOption(int argc, char **argv, const char *prefix) {
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], prefix, std::strlen(prefix)) == 0) {
      return true;
    }
  }
  return false;
}

}  // namespace

int main(int argc, char **argv) {
  TakeTableOption(argc, argv);
  // Medians of five repetitions unless told otherwise.
  std::vector<char *> args(argv, argv + argc);
  std::string repetitions = "--benchmark_repetitions=5";
  std::string aggregatesOnly = "--benchmark_report_aggregates_only=true";
  // The two options go in together: a caller who sets the repetitions also decides how they are
  // reported. With a single repetition the library computes no median, so the table gets no rows.
  if (!HasOption(argc, argv, "--benchmark_repetitions")) {
    args.push_back(repetitions.data());
    args.push_back(aggregatesOnly.data());
  }
  int count = static_cast<int>(args.size());
  // Added after the count was taken, so that the array ends in a null pointer as argv does without
  // the library counting it as an argument.
  args.push_back(nullptr);
  // Initialize removes the options it knows and lowers count; whatever is left over is reported as
  // unrecognized.
  benchmark::Initialize(&count, args.data());
  if (benchmark::ReportUnrecognizedArguments(count, args.data())) {
    return 2;
  }
  std::string warning;
  if (!SetUpMicroEnv(warning)) {
    std::fprintf(stderr, "tandril-bench-micro: cannot write the registry file\n");
    return 1;
  }
  if (!warning.empty()) {
    std::fprintf(stderr, "tandril-bench-micro: %s\n", warning.c_str());
  }
  TableReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  // The medians already sit in the reporter, so the rows below need nothing from the environment.
  TearDownMicroEnv();

  std::printf("parser and status request (Google Benchmark medians)\n");
  for (const Pair &pair : kPairs) {
    const auto module = reporter.medianNs.find(pair.module);
    if (module == reporter.medianNs.end()) {
      continue;  // filtered out or failed; Google Benchmark said why
    }
    Row row{.measure = pair.measure,
            .module = module->second,
            .unit = std::string("ns/call"),
            .goal = std::string("-"),
            .verdict = Verdict::kInfo,
            .note = std::string()};
    row.hasReference = false;
    if (pair.reference != nullptr) {
      const auto reference = reporter.medianNs.find(pair.reference);
      // The check for a positive median guards the division. 300 ns against a reference of 200 ns
      // gives a ratio of 1.5.
      if (reference != reporter.medianNs.end() && reference->second > 0) {
        row.hasReference = true;
        row.reference = reference->second;
        row.ratio = module->second / reference->second;
        row.note = std::string("reference: ") + pair.reference;
      }
    }
    Emit(row);
  }
  return 0;
}
