#include "ports/network_agent.h"

#include <algorithm>
#include <variant>
#include <vector>

#include "net/socket_address.h"
#include "net/socket_connect.h"
#include "ports/drivers/network_printer.h"
#include "ports/port_map.h"
#include "ports/registry_reader.h"

namespace tandril::ports {

void ReadSnmpSettings(snmp::Agent &agent) {
  std::string text;
  (void)posix::ReadRegistryText(text);
  std::vector<std::uint8_t> data;
  posix::RegistryDataForm form = posix::RegistryDataForm::kString;
  agent.community = std::string(kDefaultCommunity);
  if (posix::FindMachineValue(text, kNetworkKey, kCommunityValue, data, &form) &&
      form == posix::RegistryDataForm::kString) {
    const auto zero = std::find(data.begin(), data.end(), std::uint8_t{0});
    if (zero != data.begin()) {
      agent.community.assign(data.begin(), zero);
    }
  }
  const SettingData port = posix::MachineSetting(text, kNetworkKey, kSnmpPortValue);
  if (port.found && port.size == 4) {
    const std::uint32_t value = port.head[0] | port.head[1] << 8 | port.head[2] << 16 |
                                static_cast<std::uint32_t>(port.head[3]) << 24;
    if (value <= 65535) {
      agent.port = static_cast<std::uint16_t>(value);  // 0: the printers have no agent
    }
  }
}

bool IsNetworkPort(int index) {
  try {
    const posix::PortPath path = posix::DevicePathFor(index);
    return path.status == posix::PortPathStatus::kOk &&
           std::holds_alternative<SocketTarget>(path.target);
  } catch (...) {
    return false;
  }
}

NetworkAgent NetworkAgentForPort(int index, std::uint32_t resolveBudgetMs) {
  NetworkAgent out;
  try {
    const posix::PortPath path = posix::DevicePathFor(index);
    const auto *target = std::get_if<SocketTarget>(&path.target);
    if (path.status != posix::PortPathStatus::kOk || target == nullptr) {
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
      out.reason = net::ResolveFailureText(*target, resolved);
      return out;
    }
    // The first address, as an open tries it first.
    out.agent.address = net::AddressText(resolved.addresses.front());
    out.lookup = AgentLookup::kAgent;
  } catch (...) {
    out = NetworkAgent{};
    out.lookup = AgentLookup::kNoAddress;
    out.reason = "out of memory";
  }
  return out;
}

}  // namespace tandril::ports
