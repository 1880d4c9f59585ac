/*
 * Checks the length first so the later indexing stays in range, then turns the digit into an
 * index: "lpt2:" gives 1.
 */
#include "port/port_names.h"

#include "base/ascii_text.h"

namespace tandril {

int ParsePortName(std::string_view name) {
  if (name.size() < 4 || name.size() > 5) {
    return -1;
  }
  if (!EqualsIgnoringCase(name.substr(0, 3), "LPT")) {
    return -1;
  }
  if (name[3] < '1' || name[3] > '3') {
    return -1;
  }
  if (name.size() == 5 && name[4] != ':') {
    return -1;
  }
  return name[3] - '1';
}

}  // namespace tandril
