#include "cli/exit_codes.h"

#include "cli/log.h"

namespace tandril::cli {

int Fail(ExitCode code, std::string_view message) {
  Note(message);
  return code;
}

}  // namespace tandril::cli
