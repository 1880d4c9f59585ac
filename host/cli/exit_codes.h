// The exit codes scripts can rely on, and the one line printed for each failure.
#pragma once

#include <string_view>

namespace tandril::cli {

enum ExitCode : int {
  kExitOk = 0,
  kExitFailed = 1,         // the operation failed (port busy or missing, printer silent, I/O)
  kExitUsage = 2,          // the command line is wrong (unknown option, bad port name, bad id)
  kExitNotFound = 3,       // no such peripheral in the database, or no such file to print
  kExitNoModule = 4,       // the transport module or the database could not be loaded
  kExitInterrupted = 130,  // the demo was stopped by a signal (after cleaning up)
};

// The text shown by --help.
inline constexpr std::string_view kExitCodeHelp =
    "Exit codes: 0 ok, 1 operation failed, 2 usage error, 3 not found (unknown peripheral "
    "id or missing file), 4 module or database could not be loaded, 130 demo interrupted.";

// Prints "tandril: <message>" as one line on stderr (Note, log.h: control characters in the
// message are escaped, so it stays one line) and returns `code`.
int Fail(ExitCode code, std::string_view message);

}  // namespace tandril::cli
