#include "cli/exit_codes.h"

#include <cstdio>
#include <string>

#include "cli/escape.h"

namespace tandril::cli {

int Fail(ExitCode code, std::string_view message) {
  const std::string line = "tandril: " + EscapeText(message) + "\n";
  std::fflush(stdout);
  std::fwrite(line.data(), 1, line.size(), stderr);
  return code;
}

}  // namespace tandril::cli
