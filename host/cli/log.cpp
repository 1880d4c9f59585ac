#include "cli/log.h"

#include <cstdio>
#include <string>

#include "common/escape.h"

namespace tandril::cli {

void LogLine(std::string_view line) {
  std::string text(line);
  text += '\n';
  std::fflush(stdout);
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

void Note(std::string_view message) {
  LogLine("tandril: " + host::EscapeText(message));
}

void Warn(std::string_view message) {
  LogLine("tandril: warning: " + host::EscapeText(message));
}

void DatabaseNotice(const char *line) {
  if (line != nullptr) {
    Note(line);
  }
}

}  // namespace tandril::cli
