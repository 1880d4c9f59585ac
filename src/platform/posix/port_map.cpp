#include "platform/posix/port_map.h"

#include <limits.h>

#include <algorithm>
#include <string_view>
#include <vector>

#include "platform/posix/registry_reader.h"
#include "port/port_names.h"

namespace tandril::posix {

PortPath DevicePathFor(int index) {
  if (index < 0 || index >= kPortCount) {
    return {PortPathStatus::kInvalid, {}};
  }
  std::vector<std::uint8_t> data;
  const std::optional<std::string> text = ReadRegistryText();
  if (!text || !FindMachineValue(*text, "Software\\Tandril\\Ports", PortNames[index], data)) {
    return {PortPathStatus::kOk, "/dev/lp" + std::to_string(index)};
  }
  // A quoted string ends in a zero byte; a dword or hex value need not, and is no path.
  const auto zero = std::find(data.begin(), data.end(), std::uint8_t{0});
  if (zero == data.end()) {
    return {PortPathStatus::kInvalid, {}};
  }
  std::string path(data.begin(), zero);
  if (path.empty() || path.front() != '/' || path.size() >= PATH_MAX) {
    return {PortPathStatus::kInvalid, {}};
  }
  return {PortPathStatus::kOk, std::move(path)};
}

}  // namespace tandril::posix
