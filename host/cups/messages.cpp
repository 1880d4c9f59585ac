#include "cups/messages.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "common/database.h"
#include "common/escape.h"

namespace tandril::cups {
namespace {

// Indexed by Level.
constexpr std::string_view kPrefixes[] = {"ERROR: ", "WARNING: ", "INFO: ", "DEBUG: "};

std::string_view Prefix(Level level) {
  return kPrefixes[static_cast<std::size_t>(level)];
}

// cupsd reads at most 2047 bytes as one message and takes the rest of a longer line as a
// message of its own, and keeps at most 1023 bytes of a state message: a line is cut to
// this, so that no text in it (a printer's display) can pose as a message.
constexpr std::size_t kMaxLine = 1024;

}  // namespace

void Say(Level level, std::string_view text) {
  std::string line(Prefix(level));
  for (const char c : text) {
    // Escaped a byte at a time, so that a cut never splits an escape.
    const std::string escaped = host::EscapeText(std::string_view(&c, 1));
    if (line.size() + escaped.size() + 1 > kMaxLine) {
      break;
    }
    line += escaped;
  }
  line += '\n';
  std::fputs(line.c_str(), stderr);
  std::fflush(stderr);
}

void SayRaw(std::string_view lines) {
  std::fwrite(lines.data(), 1, lines.size(), stderr);
  std::fflush(stderr);
}

std::string RunningAs() {
  const passwd *user = getpwuid(getuid());
  return "user " + (user != nullptr ? std::string(user->pw_name) : std::to_string(getuid()));
}

std::string DatabaseOpenFailure(const host::Error &error) {
  // The location once, and for the host's database that user lp may not use, what to do.
  return host::OpenFailureLine(error, "SetEnv TANDRIL_DB in cups-files.conf");
}

std::string DatabaseReadFailure(const host::Error &error) {
  return "cannot read the peripheral database " + host::ShownLocation() + ": " + error.message;
}

}  // namespace tandril::cups
