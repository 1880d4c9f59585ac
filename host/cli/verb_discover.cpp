// discover: the peripherals the module reaches.
#include <string>
#include <vector>

#include "base/port_names.h"
#include "cli/exit_codes.h"
#include "cli/host_session.h"
#include "cli/peripheral_view.h"
#include "cli/port_resolution.h"
#include "cli/verbs.h"

namespace tandril::cli {

int RunDiscover(const GlobalOptions &global, const DiscoverOptions &options) {
  std::string port;
  int index = -1;
  if (!options.port.empty()) {
    index = ParsePortName(options.port);
    if (index < 0) {
      return Fail(kExitUsage, "bad port name '" + options.port + "' (use LPT1, LPT2 or LPT3)");
    }
    // The module compares the filter with the port's name as a whole, so hand it the
    // canonical name whatever form was typed ("lpt2:" included).
    port = kPortNames[index];
  }
  host::Module module;
  if (const int code = StartHost(global, module); code != kExitOk) {
    return code;
  }
  host::Discovery discovery;
  if (const int code = DiscoverPeripherals(module, port, options.rescan, discovery);
      code != kExitOk) {
    return code;
  }
  const std::vector<host::Peripheral> &found = discovery.peripherals;
  const std::string &refused = discovery.refused;
  // What was found is still shown when the database refused something, but "none found"
  // would not be true.
  if (refused.empty() || !found.empty() || global.json) {
    ShowPeripherals(found, global.json, {}, "no peripherals found");
  }
  if (!refused.empty()) {
    return Fail(kExitFailed, "discovery is incomplete: " + refused);
  }
  // The module skips a port whose identity several printers have, and says nothing.
  const std::vector<std::string> problems = IdentityProblemsNow(index);
  for (std::size_t i = 0; i + 1 < problems.size(); ++i) {
    (void)Fail(kExitFailed, problems[i]);
  }
  if (!problems.empty()) {
    return Fail(kExitFailed, problems.back());
  }
  return kExitOk;
}

}  // namespace tandril::cli
