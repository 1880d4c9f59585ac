// What the network printer tests share: LPT1 mapped to a network printer in the settings, and
// the identifier discovery then gives it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "support/cli_run.h"
#include "support/vprinter_mount.h"

namespace tandril::clitest {

// A REG_DWORD value as the settings file writes it: "dword:000000a1".
inline std::string Dword(std::uint32_t value) {
  char text[9];
  std::snprintf(text, sizeof text, "%08x", value);
  return std::string("dword:") + text;
}

// The settings' network section with the port the SNMP agent is asked on; values of the
// section a test adds follow it.
inline std::string NetworkSection(std::uint16_t snmpPort) {
  return "\n[HKEY_LOCAL_MACHINE\\Software\\Tandril\\Network]\n\"SnmpPort\"=" + Dword(snmpPort) +
         "\n";
}

// LPT1 mapped to `value` (LPT2 and LPT3 to nothing), PJL on, TZN off.
inline void MapNetworkLpt1(const testsupport::TestEnvironment &env, const std::string &value,
                           std::uint16_t snmpPort) {
  env.WriteRegistry(true, false, {value, "", ""}, NetworkSection(snmpPort));
}

// The identifier `discover` reports for LPT1; 0, with a failure, when it reports none.
inline unsigned DiscoverLpt1() {
  const CliRun run = RunCli({"--json", "discover"}, nullptr, 60);
  const std::size_t at = run.out.find("\"port\":\"LPT1\"");
  const std::size_t entry = run.out.rfind("{\"id\":", at);
  if (at == std::string::npos || entry == std::string::npos) {
    ADD_FAILURE() << Describe(run);
    return 0;
  }
  return static_cast<unsigned>(std::stoul(run.out.substr(entry + 6)));
}

}  // namespace tandril::clitest
