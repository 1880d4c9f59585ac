// tandril: the CUPS backend. cupsd runs it without arguments to list printers, and as
// `tandril job user title copies options [file]` to print one job (DEVICE_URI names the
// port).
#include <cups/backend.h>

#include <charconv>
#include <cstring>
#include <filesystem>
#include <string>

#include "common/module_loader.h"
#include "cups/cancel.h"
#include "cups/device_uri.h"
#include "cups/discovery.h"
#include "cups/job.h"
#include "cups/messages.h"

namespace {

using tandril::cups::Level;
using tandril::cups::Say;

// Installed, the module is in the library directory at TANDRIL_BACKEND_MODULE_DIR from the
// backend's own; the host library's places follow (../lib in the build tree).
tandril::host::ModuleSearch BackendModuleSearch() {
  const std::filesystem::path installed =
      std::filesystem::path(tandril::host::ProgramDirectory()) / TANDRIL_BACKEND_MODULE_DIR;
  tandril::host::ModuleSearch search;
  search.directories.push_back(installed.lexically_normal().string());
  return search;
}

int Copies(const char *text) {
  int copies = 1;
  const char *end = text + std::strlen(text);
  const auto [last, error] = std::from_chars(text, end, copies);
  return error == std::errc() && last == end && copies > 0 ? copies : 1;
}

}  // namespace

int main(int argc, char **argv) {
  tandril::cups::InstallSignalHandlers();
  if (argc != 1 && argc != 6 && argc != 7) {
    std::fprintf(stderr, "Usage: %s job-id user title copies options [file]\n", argv[0]);
    return CUPS_BACKEND_FAILED;
  }
  tandril::cups::JobRequest request;
  if (argc > 1) {
    const char *uri = cupsBackendDeviceURI(argv);
    const tandril::cups::DeviceUri parsed =
        tandril::cups::ParseDeviceUri(uri != nullptr ? uri : "");
    if (!parsed.ok) {
      Say(Level::kError, parsed.error);
      return CUPS_BACKEND_STOP;
    }
    request.port = parsed.index;
    request.copies = Copies(argv[4]);
    request.job = argv[1];
    if (argc == 7) {
      request.file = argv[6];
    }
  }
  const tandril::host::Result<tandril::host::Module> loaded =
      tandril::host::LoadModule(BackendModuleSearch());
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
