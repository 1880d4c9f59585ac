#include "cups/discovery.h"

#include <cups/backend.h>

#include <array>
#include <string>

#include "base/port_names.h"
#include "common/database.h"
#include "common/discover.h"
#include "cups/device_text.h"
#include "cups/device_uri.h"
#include "cups/messages.h"
#include "cups/settings_file.h"
#include "ports/port_probe.h"

namespace tandril::cups {
namespace {

// `index`: the printer's port. `reported`: the device ID the driver reported, empty when it
// could not be asked.
void Report(const host::Peripheral &printer, int index, std::string_view reported) {
  const ReportedTexts texts = ReportedTextsFor(reported, printer.name, printer.type, index);
  const std::string uri = DeviceUriFor(index);
  cupsBackendReport("direct", uri.c_str(), texts.makeAndModel.c_str(), texts.info.c_str(),
                    texts.deviceId.c_str(), "");
}

// A port that gave no printer: say why when the reason is one the administrator can fix.
void ExplainEmptyPort(int index, std::uint64_t sinceNs) {
  const posix::DeviceProbe probe = posix::RecentPortLook(index, sinceNs);
  const std::string port = PortNameFor(index);
  if (probe.access == posix::DeviceAccess::kNoPermission) {
    Say(Level::kError, port + ": cannot open " + probe.path + ": " + probe.error +
                           " (the backend runs as " + RunningAs() +
                           "; give it access to the device, or install the backend mode 0700)");
  } else if (probe.access == posix::DeviceAccess::kBusy) {
    // Most likely a job of ours: the printer the database has there is still listed.
    const host::Result<std::optional<host::Peripheral>> printer = host::FindOnPort(index);
    if (printer && *printer) {
      Report(**printer, index, "");
    } else {
      Say(Level::kInfo, port + ": " + probe.path + " is in use by another process");
    }
  } else if (probe.access == posix::DeviceAccess::kOk) {
    Say(Level::kDebug, port + ": " + probe.path +
                           " answers, but the module registered no printer there (no device ID, "
                           "or its command language is switched off)");
  }
}

}  // namespace

int RunDiscovery(const host::Module &module) {
  if (const SettingsFile settings = LookAtSettingsFile(); !settings.problem.empty()) {
    Say(Level::kError, SettingsFileFailure(settings));
  }
  if (const host::Result<void> opened = host::OpenDatabase(""); !opened) {
    Say(Level::kError, DatabaseOpenFailure(opened.error()));
    return CUPS_BACKEND_FAILED;
  }
  std::array<bool, kPortCount> found{};
  const host::Result<host::Discovery> discovery = host::Discover(module, nullptr, true);
  if (!discovery) {
    // Not one port was looked at: saying why each is empty would blame the ports.
    Say(Level::kError, discovery.error().message);
    return CUPS_BACKEND_FAILED;
  }
  for (const host::Peripheral &printer : discovery->peripherals) {
    // Only the printers on a port the backend names; the first one of each port.
    const int index = ParsePortName(printer.port);
    if (index < 0 || found[static_cast<std::size_t>(index)]) {
      continue;
    }
    found[static_cast<std::size_t>(index)] = true;
    Report(printer, index, posix::RecentPortLook(index, discovery->beganNs).deviceId);
  }
  for (int index = 0; index < kPortCount; ++index) {
    if (!found[static_cast<std::size_t>(index)]) {
      ExplainEmptyPort(index, discovery->beganNs);
    }
  }
  return CUPS_BACKEND_OK;
}

}  // namespace tandril::cups
