// Writes the bash completion of tandril on stdout; the build runs it.
#include <cstdio>

#include "cli/command_line.h"
#include "cli/completion.h"

int main() {
  tandril::cli::Parsed parsed;
  CLI::App app;
  tandril::cli::DefineCommandLine(app, parsed);
  const std::string script = tandril::cli::BashCompletion(app);
  return std::fwrite(script.data(), 1, script.size(), stdout) == script.size() ? 0 : 1;
}
