/*
 * Formats result rows for people on stdout and, when a table file is set, for scripts as
 * tab-separated lines. The file's path is process-wide state: the option parser or a direct call
 * sets it, and each emitted row consults it.
 */
#include "common/table.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace tandril::bench {

namespace {

std::string &TablePath() {
  static std::string path;
  return path;
}

const char *VerdictText(Verdict v) {
  switch (v) {
    case Verdict::kMet:
      return "met";
    case Verdict::kMissed:
      return "MISSED";
    case Verdict::kInfo:
      break;
  }
  return "-";
}

// Tabs and line breaks would split the row; the figures never hold them, notes might.
std::string Clean(std::string_view text) {
  std::string out(text);
  for (char &c : out) {
    if (c == '\t' || c == '\n' || c == '\r') {
      c = ' ';
    }
  }
  return out;
}

}  // namespace

std::string Format(double value, int decimals) {
  // snprintf cuts a longer number to fit the buffer and still terminates it.
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
  return buffer;
}

std::string FormatRange(const Summary &summary, int decimals) {
  return Format(summary.min, decimals) + ".." + Format(summary.max, decimals);
}

void SetTableFile(std::string path) {
  TablePath() = std::move(path);
}

// Compacts argv in place: {prog, --table, f, --quick} becomes {prog, --quick} with argc 2. A final
// --table with no value after it is kept as an ordinary argument.
void TakeTableOption(int &argc, char **argv) {
  int out = 1;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--table") == 0 && i + 1 < argc) {
      SetTableFile(argv[++i]);
    } else if (std::strncmp(argv[i], "--table=", 8) == 0) {
      SetTableFile(argv[i] + 8);
    } else {
      argv[out++] = argv[i];
    }
  }
  argc = out;
  argv[argc] = nullptr;
}

void Emit(const Row &row) {
  // Both figures share one precision, chosen by the larger: 250 against 80 prints as 250.0 and
  // 80.0.
  const int decimals = row.module >= 100 || row.reference >= 100 ? 1 : 3;
  const std::string reference = row.hasReference ? Format(row.reference, decimals) : "-";
  const std::string ratio = row.hasReference ? Format(row.ratio, 3) : "-";
  std::printf("  %-44s %12s %12s %-8s ratio %-8s goal %-26s %s\n", row.measure.c_str(),
              Format(row.module, decimals).c_str(), reference.c_str(), row.unit.c_str(),
              ratio.c_str(), row.goal.c_str(), VerdictText(row.verdict));
  if (!row.note.empty()) {
    std::printf("      %s\n", row.note.c_str());
  }
  // Flushed per row, so finished rows survive if a later measurement ends the process abruptly.
  std::fflush(stdout);
  if (TablePath().empty()) {
    return;
  }
  // Opened for append on each row, so rows already in the file, from this process or an earlier
  // one, are kept.
  if (std::FILE *f = std::fopen(TablePath().c_str(), "a")) {
    std::fprintf(f, "%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n", Clean(row.measure).c_str(),
                 Format(row.module, decimals).c_str(), reference.c_str(), Clean(row.unit).c_str(),
                 ratio.c_str(), Clean(row.goal).c_str(), VerdictText(row.verdict),
                 Clean(row.note).c_str());
    std::fclose(f);
  } else {
    std::fprintf(stderr, "cannot append to %s\n", TablePath().c_str());
  }
}

}  // namespace tandril::bench
