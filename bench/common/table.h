// The result table: one row per figure, each set against its reference. Every bench binary
// prints its rows as it goes and, with --table FILE, appends them as tab-separated lines
// that scripts/bench gathers into one table.
#pragma once

#include <string>
#include <string_view>

#include "common/stats.h"

namespace tandril::bench {

enum class Verdict {
  kInfo,  // no goal: the figure is reported for what it is
  kMet,
  kMissed,
};

struct Row {
  std::string measure;       // what was measured, e.g. "write 4 KiB/call"
  double module = 0;         // the module's figure
  double reference = 0;      // the best possible figure on this machine, same run
  bool hasReference = true;  // false: the figure stands alone (reference and ratio "-")
  std::string unit;          // of both figures, e.g. "MiB/s", "ms", "us/call"
  double ratio = 0;          // how the module compares, as the goal states it
  std::string goal;          // e.g. ">= 0.95", "p99 <= +2 ms, never early"
  Verdict verdict = Verdict::kInfo;
  std::string note;  // the detail behind the figure
};

// Where rows go besides stdout; empty: stdout only.
void SetTableFile(std::string path);

// Prints the row and appends it to the table file.
void Emit(const Row &row);

// "--table FILE" or "--table=FILE" among argv sets the table file; the option is removed
// from argv so that other parsers do not see it.
void TakeTableOption(int &argc, char **argv);

std::string Format(double value, int decimals);

// "min..max" of `summary`, each with `decimals`.
std::string FormatRange(const Summary &summary, int decimals);

}  // namespace tandril::bench
