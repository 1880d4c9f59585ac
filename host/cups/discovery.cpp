#include "cups/discovery.h"

#include <cups/backend.h>

#include <array>
#include <cstdio>
#include <string>

#include "base/port_names.h"
#include "common/database.h"
#include "common/discover.h"
#include "common/port_explanation.h"
#include "cups/backend_io.h"
#include "cups/device_text.h"
#include "cups/device_uri.h"
#include "cups/messages.h"
#include "cups/settings_file.h"
#include "ports/port_probe.h"
#include "ports/registry_reader.h"

namespace tandril::cups {
namespace {

// `index`: the printer's port. `reported`: the device ID the driver reported, empty when it
// could not be asked.
void Report(const host::Peripheral &printer, int index, std::string_view reported) {
  const ReportedTexts texts = ReportedTextsFor(reported, printer.name, printer.type, index);
  const std::string uri = DeviceUriFor(index);
  const std::string line =
      DeviceReportLine("direct", uri, texts.makeAndModel, texts.info, texts.deviceId, "");
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

// The backend's own remedies: the settings are the registry file (the command may not be
// installed beside it), and the device must be opened by the user cupsd runs it as.
std::string BackendSwitchOn(std::string_view which) {
  return std::string("set \"Enumerate\"=dword:00000001 under the ") +
         (which == "tzn" ? "TZN" : "Tandril") + " key of " + posix::RegistryPath();
}

std::string BackendAccess(std::string_view) {
  return "the backend runs as " + RunningAs() +
         "; give it access to the device, or install the backend mode 0700";
}

const host::Remedies &BackendRemedies() {
  static const host::Remedies remedies{"see the Ports key of " + posix::RegistryPath(),
                                       "the Ports key of " + posix::RegistryPath(), BackendSwitchOn,
                                       "cupsd probes again at the next search", BackendAccess};
  return remedies;
}

// A port that gave no printer: why, in the words every host uses, at the level its reason
// deserves: an error where the administrator must act for the backend, else for debugging.
void ExplainEmptyPort(const host::PortExplanation &why) {
  const std::string port = PortNameFor(why.index);
  if (why.reason == host::PortReason::kBusy) {
    // Most likely a job of ours: the printer the database has there is still listed.
    const host::Result<std::optional<host::Peripheral>> printer = host::FindOnPort(why.index);
    if (printer && *printer) {
      Report(**printer, why.index, "");
      return;
    }
    Say(Level::kInfo, port + ": " + why.text);
    return;
  }
  Say(why.reason == host::PortReason::kNoPermission ? Level::kError : Level::kDebug,
      port + ": " + why.text);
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
  for (const host::PortExplanation &why :
       host::ExplainEmptyPorts(*discovery, -1, true, BackendRemedies())) {
    ExplainEmptyPort(why);
  }
  return CUPS_BACKEND_OK;
}

}  // namespace tandril::cups
