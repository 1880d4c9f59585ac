#include "cups/messages.h"

#include <cstdio>
#include <string>

#include "cli/escape.h"

namespace tandril::cups {
namespace {

std::string_view Prefix(Level level) {
  switch (level) {
    case Level::kError:
      return "ERROR: ";
    case Level::kWarning:
      return "WARNING: ";
    case Level::kInfo:
      return "INFO: ";
    case Level::kDebug:
      break;
  }
  return "DEBUG: ";
}

}  // namespace

void Say(Level level, std::string_view text) {
  const std::string line = std::string(Prefix(level)) + cli::EscapeText(text) + "\n";
  std::fputs(line.c_str(), stderr);
  std::fflush(stderr);
}

void SayRaw(std::string_view lines) {
  std::fwrite(lines.data(), 1, lines.size(), stderr);
  std::fflush(stderr);
}

}  // namespace tandril::cups
