#include "platform/posix/settings/port_map.h"

#include <limits.h>

#include <algorithm>
#include <string_view>
#include <vector>

#include "platform/posix/settings/registry_reader.h"
#include "port/port_names.h"

namespace tandril::posix {

namespace {

PortPath Lookup(int index) {
  std::string text;
  switch (ReadRegistryText(text)) {
    case RegistryFile::kMissing:
      return {PortPathStatus::kOk, "/dev/lp" + std::to_string(index)};
    case RegistryFile::kUnusable:
      // The map may name another device for this port: never guess the default then.
      return {PortPathStatus::kInvalid, {}};
    case RegistryFile::kRead:
      break;
  }
  std::vector<std::uint8_t> data;
  if (!FindMachineValue(text, "Software\\Tandril\\Ports", kPortNames[index], data)) {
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

}  // namespace

PortPath DevicePathFor(int index) {
  if (index < 0 || index >= kPortCount) {
    return {PortPathStatus::kInvalid, {}};
  }
  try {
    return Lookup(index);
  } catch (...) {
    return {PortPathStatus::kInvalid, {}};  // out of memory: open nothing
  }
}

}  // namespace tandril::posix
