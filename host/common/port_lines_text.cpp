/*
 * Puts a port's lines into words in a fixed order: paper out and busy together give "paper out,
 * busy", none set gives "clear", and unavailable lines give "not available" whatever their flags
 * hold.
 */
#include "common/port_lines.h"

namespace tandril::host {

std::string LinesText(const PortLines &lines) {
  if (!lines.available) {
    return "not available";
  }
  std::string text;
  const std::pair<bool, const char *> named[] = {{lines.paperOut, "paper out"},
                                                 {lines.offline, "offline"},
                                                 {lines.error, "error"},
                                                 {lines.busy, "busy"}};
  for (const auto &[set, name] : named) {
    if (set) {
      text += (text.empty() ? "" : ", ") + std::string(name);
    }
  }
  return text.empty() ? "clear" : text;
}

}  // namespace tandril::host
