// The module's settings: where each lives in the settings store, and how a switch's data
// reads. Portable and without calls of its own: the module reads the store through the
// platform, and host tools that show or edit the settings use these same names and rule.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/setting_data.h"

namespace tandril {

// Every key below is under this root.
inline constexpr std::string_view kMachineRoot = "HKEY_LOCAL_MACHINE";

// The two switches: value kSwitchValue under each key.
inline constexpr std::string_view kPjlSwitchKey =
    "Software\\Veltrane\\ZQ Kestrune\\Applet Manager\\Applets\\Transport\\Tandril";
inline constexpr std::string_view kTznSwitchKey =
    "Software\\Veltrane\\ZQ Kestrune\\Applet Manager\\Applets\\Transport\\TZN";
inline constexpr std::string_view kSwitchValue = "Enumerate";

// The port map: one value per port, named as the port ("LPT1".."LPT3").
inline constexpr std::string_view kPortsKey = "Software\\Tandril\\Ports";

// On only when the value exists, holds at most 4 bytes, and those bytes, zero-extended and
// read little-endian, are the number 1. The value's type is not looked at.
[[nodiscard]] constexpr bool SwitchOn(const SettingData &data) {
  if (!data.found || data.size > data.head.size()) {
    return false;
  }
  // Only the value's own bytes count; the rest of the number is zero.
  std::uint32_t number = 0;
  for (std::uint32_t i = 0; i < data.size; ++i) {
    number |= static_cast<std::uint32_t>(data.head[i]) << (8 * i);
  }
  return number == 1;
}

}  // namespace tandril
