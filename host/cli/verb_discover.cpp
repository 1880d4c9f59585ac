// discover: the peripherals the module reaches, and for each port that gave nothing, why.
#include <cstdio>
#include <string>
#include <vector>

#include "base/port_names.h"
#include "cli/exit_codes.h"
#include "cli/host_session.h"
#include "cli/output.h"
#include "cli/peripheral_view.h"
#include "cli/port_resolution.h"
#include "cli/verbs.h"
#include "common/port_explanation.h"

namespace tandril::cli {
namespace {

std::string ExplanationsJson(const std::vector<host::PortExplanation> &explanations) {
  std::vector<std::string> items;
  for (const host::PortExplanation &e : explanations) {
    items.push_back(JsonObject()
                        .AddText("port", kPortNames[e.index])
                        .AddText("reason", host::ReasonKey(e.reason))
                        .AddText("text", e.text)
                        .Text());
  }
  return JsonArray(items);
}

void Show(const std::vector<host::Peripheral> &found,
          const std::vector<host::PortExplanation> &explanations, bool json) {
  if (json) {
    std::vector<std::string> items;
    for (const host::Peripheral &p : found) {
      items.push_back(PeripheralJson(p, {}));
    }
    const std::string out = JsonObject()
                                .AddJson("peripherals", JsonArray(items))
                                .AddJson("emptyPorts", ExplanationsJson(explanations))
                                .Text() +
                            "\n";
    std::fwrite(out.data(), 1, out.size(), stdout);
    return;
  }
  ShowPeripherals(found, false, {}, "no peripherals found");
  std::string out;
  for (const host::PortExplanation &e : explanations) {
    out += std::string(kPortNames[e.index]) + ": " + e.text + "\n";
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
}

}  // namespace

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
  if (const host::Result<void> started = StartHost(global, module); !started) {
    return Fail(kExitNoModule, started.error().message);
  }
  // The module probes only an empty database, unless asked to rescan.
  const host::Result<std::vector<host::Peripheral>> before = host::ListPeripherals();
  const bool probed = options.rescan || (before && before->empty());
  const host::Result<host::Discovery> discovery = DiscoverPeripherals(module, port, options.rescan);
  if (!discovery) {
    return Fail(kExitFailed, discovery.error().message);
  }
  const std::vector<host::Peripheral> &found = discovery->peripherals;
  const std::string &refused = discovery->refused;
  const std::vector<host::PortExplanation> explanations =
      host::ExplainEmptyPorts(*discovery, index, probed);
  // What was found is still shown when the database refused something, but "none found"
  // would not be true.
  if (refused.empty() || !found.empty() || global.json) {
    Show(found, explanations, global.json);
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
