#include "port/port_names.h"

namespace tandril {
namespace {

bool IsLetter(char c, char upper) {
  return c == upper || c == upper + ('a' - 'A');
}

}  // namespace

int ParsePortName(std::string_view name) {
  if (name.size() < 4 || name.size() > 5) {
    return -1;
  }
  if (!IsLetter(name[0], 'L') || !IsLetter(name[1], 'P') || !IsLetter(name[2], 'T')) {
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
