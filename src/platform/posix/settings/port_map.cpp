#include "platform/posix/settings/port_map.h"

#include <limits.h>

#include <algorithm>
#include <vector>

#include "port/port_names.h"
#include "settings/module_settings.h"

namespace tandril::posix {

namespace {

PortPath Refused(PortPathOrigin why) {
  return {PortPathStatus::kInvalid, {}, why};
}

PortPath Lookup(RegistryFile file, std::string_view text, int index) {
  const PortPath fallback{PortPathStatus::kOk, "/dev/lp" + std::to_string(index),
                          PortPathOrigin::kDefault};
  switch (file) {
    case RegistryFile::kMissing:
      return fallback;
    case RegistryFile::kUnusable:
      // The map may name another device for this port: never guess the default then.
      return Refused(PortPathOrigin::kUnusableFile);
    case RegistryFile::kRead:
      break;
  }
  std::vector<std::uint8_t> data;
  RegistryDataForm form = RegistryDataForm::kString;
  if (!FindMachineValue(text, kPortsKey, kPortNames[index], data, &form)) {
    return fallback;
  }
  // A number names no device, whatever its bytes spell.
  if (form == RegistryDataForm::kNumber) {
    return Refused(PortPathOrigin::kNotText);
  }
  // A quoted string ends in a zero byte; a dword or hex value need not, and is no path.
  const auto zero = std::find(data.begin(), data.end(), std::uint8_t{0});
  if (zero == data.end()) {
    return Refused(PortPathOrigin::kNotText);
  }
  std::string path(data.begin(), zero);
  if (path.empty() || path.front() != '/') {
    return Refused(PortPathOrigin::kNotAbsolute);
  }
  if (path.size() >= PATH_MAX) {
    return Refused(PortPathOrigin::kTooLong);
  }
  return {PortPathStatus::kOk, std::move(path), PortPathOrigin::kRegistry};
}

}  // namespace

PortPath PortPathIn(RegistryFile file, std::string_view text, int index) {
  if (index < 0 || index >= kPortCount) {
    return Refused(PortPathOrigin::kBadIndex);
  }
  try {
    return Lookup(file, text, index);
  } catch (...) {
    return Refused(PortPathOrigin::kUnusableFile);  // out of memory: open nothing
  }
}

PortPath DevicePathFor(int index) {
  // Checked here too, so a bad index is refused before the file is read.
  if (index < 0 || index >= kPortCount) {
    return Refused(PortPathOrigin::kBadIndex);
  }
  std::string text;
  const RegistryFile file = ReadRegistryText(text);
  return PortPathIn(file, text, index);
}

}  // namespace tandril::posix
