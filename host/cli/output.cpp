#include "cli/output.h"

#include <algorithm>

namespace tandril::cli {
namespace {

constexpr std::string_view kColumnGap = "  ";

// widths needs an entry for each cell; RenderTable sees to that by resizing its rows. A row of
// blanks becomes an empty line, because npos + 1 wraps to 0 and the erase takes everything.
void AppendRow(std::string &out, const std::vector<std::string> &cells,
               const std::vector<std::size_t> &widths) {
  std::string line;
  for (std::size_t i = 0; i < cells.size(); ++i) {
    line += cells[i];
    if (i + 1 < cells.size()) {
      // Widths count bytes: "ID" in a column of 6 gets 4 blanks, then the gap. The min keeps the
      // unsigned subtraction from wrapping.
      line.append(widths[i] - std::min(widths[i], cells[i].size()), ' ');
      line += kColumnGap;
    }
  }
  // No line ends in blanks, whatever the last cells hold.
  line.erase(line.find_last_not_of(' ') + 1);
  out += line;
  out += '\n';
}

}  // namespace

std::string RenderTable(const Table &table) {
  std::vector<std::size_t> widths(table.headers.size(), 0);
  auto measure = [&widths](const std::vector<std::string> &cells) {
    for (std::size_t i = 0; i < cells.size() && i < widths.size(); ++i) {
      widths[i] = std::max(widths[i], cells[i].size());
    }
  };
  measure(table.headers);
  for (const auto &row : table.rows) {
    measure(row);
  }
  std::string out;
  AppendRow(out, table.headers, widths);
  for (const auto &row : table.rows) {
    std::vector<std::string> cells = row;
    // A short row gets empty cells and a long one loses its extra cells, which measure ignored as
    // well.
    cells.resize(table.headers.size());
    AppendRow(out, cells, widths);
  }
  return out;
}

std::string CountOf(std::size_t count, std::string_view one, std::string_view many) {
  // Zero takes the plural word, as in "0 peripherals".
  return std::to_string(count) + " " + std::string(count == 1 ? one : many);
}

}  // namespace tandril::cli
