#include "cups/discovery.h"

#include <cups/backend.h>
#include <pwd.h>
#include <unistd.h>

#include <array>
#include <string>

#include "cups/device_text.h"
#include "cups/device_uri.h"
#include "cups/messages.h"
#include "cups/peripherals.h"
#include "cups/port_devices.h"
#include "tandril/peridb_host.h"

namespace tandril::cups {
namespace {

constexpr int kPortCount = 3;

std::string RunningAs() {
  const passwd *user = getpwuid(getuid());
  return "user " + (user != nullptr ? std::string(user->pw_name) : std::to_string(getuid()));
}

// `deviceId`: what the driver reported, empty when it could not be asked.
void Report(const PortPeripheral &printer, std::string_view reported) {
  std::string deviceId = PrintableText(reported);
  if (deviceId.empty()) {
    deviceId = BuiltDeviceId(printer.name, printer.type);
  }
  const std::string makeModel = PrintableText(MakeAndModel(deviceId, printer.name));
  const std::string uri = DeviceUriFor(printer.index);
  const std::string info = makeModel + " (" + PortNameFor(printer.index) + ")";
  cupsBackendReport("direct", uri.c_str(), makeModel.c_str(), info.c_str(), deviceId.c_str(), "");
}

// A port that gave no printer: say why when the reason is one the administrator can fix.
void ExplainEmptyPort(int index) {
  const DeviceProbe probe = ProbePortDevice(index);
  const std::string port = PortNameFor(index);
  if (probe.access == DeviceAccess::kNoPermission) {
    Say(Level::kError, port + ": cannot open " + probe.path + ": " + probe.error +
                           " (the backend runs as " + RunningAs() +
                           "; give it access to the device, or install the backend mode 0700)");
  } else if (probe.access == DeviceAccess::kBusy) {
    // Most likely a job of ours: the printer the database has there is still listed.
    PortPeripheral printer;
    std::string error;
    if (FindOnPort(index, printer, error) && printer.id != 0) {
      Report(printer, "");
    } else {
      Say(Level::kInfo, port + ": " + probe.path + " is in use by another process");
    }
  } else if (probe.access == DeviceAccess::kOk) {
    Say(Level::kDebug, port + ": " + probe.path +
                           " answers, but the module registered no printer there (no device ID, "
                           "or its command language is switched off)");
  }
}

}  // namespace

int RunDiscovery(const host::Module &module) {
  std::string problem;
  const std::string settings = SettingsFilePath(problem);
  if (!problem.empty()) {
    Say(Level::kError, "cannot read the settings file " + settings + ": " + problem +
                           " (the backend runs as " + RunningAs() + ")");
  }
  std::string error;
  if (OpenPeripheralDatabase(error) != DB_OK) {
    Say(Level::kError, error);
    return CUPS_BACKEND_FAILED;
  }
  std::array<bool, kPortCount> found{};
  for (const PeripheralId id : Enumerate(module, nullptr, true)) {
    PortPeripheral printer;
    if (!DescribePeripheral(id, printer) || found[static_cast<std::size_t>(printer.index)]) {
      continue;
    }
    found[static_cast<std::size_t>(printer.index)] = true;
    Report(printer, ProbePortDevice(printer.index).deviceId);
  }
  for (int index = 0; index < kPortCount; ++index) {
    if (!found[static_cast<std::size_t>(index)]) {
      ExplainEmptyPort(index);
    }
  }
  return CUPS_BACKEND_OK;
}

}  // namespace tandril::cups
