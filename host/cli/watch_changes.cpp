/*
 * Turns two discovery results into log lines by sorting copies of both lists on the same key,
 * taking the set difference each way and merging the two differences by port.
 */
#include "cli/watch_changes.h"

#include <algorithm>
#include <tuple>

#include "common/escape.h"

namespace tandril::cli {
namespace {

// Port and id together are the identity, so a printer moved to another port gives a detached and
// an attached line, while a changed name gives none. Ports compare as text: "LPT10" sorts before
// "LPT2".
bool ByPortThenId(const host::Peripheral &a, const host::Peripheral &b) {
  return std::tie(a.port, a.id) < std::tie(b.port, b.id);
}

std::string Line(const host::Peripheral &p, bool attached) {
  const std::string port = p.port.empty() ? "?" : host::EscapeText(p.port);
  const std::string name = p.name.empty() ? "a printer" : host::EscapeText(p.name);
  std::string line =
      port + ": " + name + (attached ? " attached (id " : " detached (id ") + std::to_string(p.id);
  if (attached && !p.type.empty()) {
    line += ", " + host::EscapeText(p.type);
  }
  return line + ")";
}

}  // namespace

std::vector<std::string> ChangeLines(const std::vector<host::Peripheral> &before,
                                     const std::vector<host::Peripheral> &after) {
  std::vector<host::Peripheral> old = before;
  std::vector<host::Peripheral> now = after;
  std::sort(old.begin(), old.end(), ByPortThenId);
  std::sort(now.begin(), now.end(), ByPortThenId);
  std::vector<host::Peripheral> gone;
  std::vector<host::Peripheral> came;
  // set_difference needs both ranges sorted by the comparator it is given.
  std::set_difference(old.begin(), old.end(), now.begin(), now.end(), std::back_inserter(gone),
                      ByPortThenId);
  std::set_difference(now.begin(), now.end(), old.begin(), old.end(), std::back_inserter(came),
                      ByPortThenId);
  std::vector<std::string> lines;
  // Per port, what went before what came: a printer replaced on a port reads in order.
  std::size_t g = 0;
  std::size_t c = 0;
  while (g < gone.size() || c < came.size()) {
    // Testing c first keeps came[c] in range. With id 3 gone and id 5 come on LPT1, the ports are
    // equal and <= puts the detached line first.
    if (c == came.size() || (g < gone.size() && gone[g].port <= came[c].port)) {
      lines.push_back(Line(gone[g++], false));
    } else {
      lines.push_back(Line(came[c++], true));
    }
  }
  return lines;
}

}  // namespace tandril::cli
