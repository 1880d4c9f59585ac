/*
 * Finds the SNMP agent that belongs to a port whose settings value names a network printer. The
 * port's value is read and parsed first, then the SNMP settings, and only then is the host looked
 * up, so a port without an agent costs no wait for the name service. The settings text is read
 * anew on each call, so a changed setting counts at the next one.
 */
#include "ports/network_agent.h"

#include <algorithm>
#include <optional>
#include <variant>
#include <vector>

#include "base/module_settings.h"
#include "base/port_names.h"
#include "net/socket_address.h"
#include "net/socket_connect.h"
#include "ports/drivers/network_printer.h"
#include "ports/registry_reader.h"

namespace tandril::ports {

void ReadSnmpSettings(snmp::Agent &agent) {
  std::string text;
  (void)posix::ReadRegistryText(text);
  std::vector<std::uint8_t> data;
  posix::RegistryDataForm form = posix::RegistryDataForm::kString;
  // The default is set first and replaced only by a string value that is not empty.
  agent.community = std::string(kDefaultCommunity);
  if (posix::FindMachineValue(text, kNetworkKey, kCommunityValue, data, &form) &&
      form == posix::RegistryDataForm::kString) {
    const auto zero = std::find(data.begin(), data.end(), std::uint8_t{0});
    // Equal iterators mean no data or a leading zero byte: the default community stays.
    if (zero != data.begin()) {
      agent.community.assign(data.begin(), zero);
    }
  }
  const SettingData port = posix::MachineSetting(text, kNetworkKey, kSnmpPortValue);
  if (port.found && port.size == 4) {
    // Four bytes, lowest first: A1 00 00 00 gives 161. The top byte is widened to unsigned before
    // its shift, which could otherwise reach the sign bit of an int.
    const std::uint32_t value = port.head[0] | port.head[1] << 8 | port.head[2] << 16 |
                                static_cast<std::uint32_t>(port.head[3]) << 24;
    // A larger value is ignored and leaves the port the agent came with.
    if (value <= 65535) {
      agent.port = static_cast<std::uint16_t>(value);  // 0: the printers have no agent
    }
  }
}

namespace {

// The network printer port `index`'s settings value names, if it names one: the value is
// parsed as the port map parses it, and no printer is looked for among the attached ones.
std::optional<SocketTarget> SocketTargetOf(int index) {
  if (index < 0 || index >= kPortCount) {
    return std::nullopt;
  }
  std::string text;
  if (posix::ReadRegistryText(text) != posix::RegistryFile::kRead) {
    return std::nullopt;
  }
  std::vector<std::uint8_t> data;
  posix::RegistryDataForm form = posix::RegistryDataForm::kString;
  if (!posix::FindMachineValue(text, kPortsKey, kPortNames[index], data, &form) ||
      form != posix::RegistryDataForm::kString) {
    return std::nullopt;
  }
  const auto zero = std::find(data.begin(), data.end(), std::uint8_t{0});
  ParsedTarget parsed = ParseTarget(std::string(data.begin(), zero));
  auto *target = std::get_if<SocketTarget>(&parsed.target);
  if (!parsed.outcome.ok() || target == nullptr) {
    return std::nullopt;
  }
  // `target` points into the local `parsed`, so its contents are moved out before that goes away.
  return std::move(*target);
}

}  // namespace

bool IsNetworkPort(int index) {
  try {
    return SocketTargetOf(index).has_value();
  } catch (...) {
    // A port that cannot be examined counts as no network port.
    return false;
  }
}

NetworkAgent NetworkAgentForPort(int index, std::uint32_t resolveBudgetMs) {
  NetworkAgent out;
  try {
    const std::optional<SocketTarget> target = SocketTargetOf(index);
    if (!target) {
      return out;
    }
    ReadSnmpSettings(out.agent);
    if (out.agent.port == 0) {
      out.lookup = AgentLookup::kSnmpOff;
      return out;
    }
    const net::Resolved resolved = net::ResolveTarget(*target, resolveBudgetMs);
    if (resolved.status != net::ResolveStatus::kOk || resolved.addresses.empty()) {
      out.lookup = AgentLookup::kNoAddress;
      out.reason = net::ResolveFailureText(*target, resolved, resolveBudgetMs);
      return out;
    }
    // The first address, as an open tries it first.
    out.agent.address = net::AddressText(resolved.addresses.front());
    out.lookup = AgentLookup::kAgent;
  } catch (...) {
    // Starts afresh, so that no half-filled agent goes out with the failure.
    out = NetworkAgent{};
    out.lookup = AgentLookup::kNoAddress;
    out.reason = "out of memory";
  }
  return out;
}

}  // namespace tandril::ports
