/*
 * Reports a failure on stderr, flushing stdout first so that earlier output appears before the
 * error line.
 */
#include "cli/exit_codes.h"

#include <cstdio>
#include <string>

#include "common/escape.h"

namespace tandril::cli {

int Fail(ExitCode code, std::string_view message) {
  const std::string line = "tandril: " + host::EscapeText(message) + "\n";
  std::fflush(stdout);
  std::fwrite(line.data(), 1, line.size(), stderr);
  return code;
}

}  // namespace tandril::cli
