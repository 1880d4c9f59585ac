// Printing one job: `backend job user title copies options [file]`.
#pragma once

#include <string>

#include "common/module_loader.h"

namespace tandril::cups {

struct JobRequest {
  int port = -1;     // 0..2, from the device URI
  int copies = 1;    // how often to send the file (1 when printing standard input)
  std::string file;  // empty: standard input
  std::string job;   // cupsd's job number, for the printer's status history
};

// Sends the job to the printer on the request's port and gives the exit code for cupsd:
// OK when every byte went out, RETRY when the port is missing, busy or the printer went
// away (the job is tried again later), STOP for a lasting fault the administrator must mend,
// FAILED for a job file that cannot be read.
[[nodiscard]] int RunJob(const host::Module &module, const JobRequest &request);

}  // namespace tandril::cups
