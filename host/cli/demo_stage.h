// What the demo's stage stands on: interruptions that only set a flag, and a temporary
// directory (for the mounted tandril-vprinter, a registry file and a database) that goes
// with everything in it at the end, also when the demo is interrupted.
#pragma once

#include <string>

#include "common/result.h"

namespace tandril::cli {

// SIGINT, SIGTERM and SIGHUP only set a flag from now on; the demo looks at it between
// steps and then cleans up. SIGPIPE is ignored.
void CatchInterrupts();
[[nodiscard]] bool Interrupted();

// A temporary directory, removed with everything in it when the object goes. It never
// descends into another file system, so a mount that could not be undone stays untouched.
class TempDirectory {
 public:
  TempDirectory() = default;
  ~TempDirectory();
  TempDirectory(const TempDirectory &) = delete;
  TempDirectory &operator=(const TempDirectory &) = delete;

  // Makes the directory under $TMPDIR (else /tmp); the Error says why it could not.
  [[nodiscard]] host::Result<void> Create();
  [[nodiscard]] const std::string &path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace tandril::cli
