// tandril: the CUPS backend. cupsd runs it without arguments to list printers, and as
// `tandril job user title copies options [file]` to print one job (DEVICE_URI names the
// port).
#include <cups/backend.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/module_loader.h"
#include "cups/backend_io.h"
#include "cups/cancel.h"
#include "cups/device_uri.h"
#include "cups/discovery.h"
#include "cups/job.h"
#include "cups/job_arguments.h"
#include "cups/messages.h"
#include "tandril/peridb_host.h"

namespace {

using tandril::cups::Level;
using tandril::cups::Say;

// cupsd hands a backend its back channel on descriptor 3 and its side channel on 4. Run by
// hand, both are closed, and a file the backend opens would land there and be taken for them
// (printer answers written into the database, a job read as side-channel requests): /dev/null
// holds them instead, a back channel that takes everything and a side channel that is over.
void HoldChannelDescriptors() {
  for (const int fd : {tandril::cups::kBackChannelFd, tandril::cups::kSideChannelFd}) {
    if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) {
      continue;
    }
    const int null = open("/dev/null", O_RDWR | O_NOCTTY);
    if (null >= 0 && null != fd) {
      dup2(null, fd);
      close(null);
    }
  }
}

// The database library's notices, as cupsd logs a backend's warnings.
void DatabaseNotice(const char *line) {
  if (line != nullptr) {
    Say(Level::kWarning, line);
  }
}

}  // namespace

int main(int argc, char **argv) {
  // Asked by hand which version is installed, or how to run it; cupsd never passes these.
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::printf("tandril (CUPS backend) %s\n", TANDRIL_VERSION);
    return CUPS_BACKEND_OK;
  }
  if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
    std::printf(
        "Usage: %s [job-id user title copies options [file]]\n"
        "cupsd runs it without arguments to list printers, and with them to print one "
        "job to the port DEVICE_URI names (tandril://LPT1); see tandril-backend(8).\n",
        argv[0]);
    return CUPS_BACKEND_OK;
  }
  HoldChannelDescriptors();
  DBSetNoticeHandler(&DatabaseNotice);
  tandril::cups::InstallSignalHandlers();
  if (argc != 1 && argc != 6 && argc != 7) {
    std::fprintf(stderr, "Usage: %s job-id user title copies options [file]\n", argv[0]);
    return CUPS_BACKEND_FAILED;
  }
  tandril::cups::JobRequest request;
  if (argc > 1) {
    const char *given = tandril::cups::GivenDeviceUri(argv[0]);
    const tandril::cups::DeviceUri parsed = tandril::cups::ParseGivenDeviceUri(given);
    if (!parsed.ok) {
      Say(Level::kError, parsed.error);
      return CUPS_BACKEND_STOP;
    }
    request.port = parsed.index;
    request.copies = tandril::cups::ParseCopies(argv[4]);
    request.job = argv[1];
    if (argc == 7) {
      request.file = argv[6];
    }
  }
  const tandril::host::Result<tandril::host::Module> loaded =
      tandril::host::LoadModule(tandril::host::ModuleSearch{});
  if (!loaded) {
    // Nothing will change until the installation is mended: stop the queue, keep the job.
    Say(Level::kError, loaded.error().message);
    return argc == 1 ? CUPS_BACKEND_FAILED : CUPS_BACKEND_STOP;
  }
  const tandril::host::Module module = tandril::cups::GuardedModule(*loaded);
  if (argc == 1) {
    return tandril::cups::RunDiscovery(module);
  }
  return tandril::cups::RunJob(module, request);
}
