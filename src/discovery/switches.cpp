#include "discovery/switches.h"

#include <array>
#include <cstdint>

namespace tandril {

bool SwitchOn(const platform::SettingData &data) {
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

Switches ReadSwitches() {
  const std::array<platform::SettingQuery, 2> queries{{
      {kPjlSwitchKey, kSwitchValue},
      {kTznSwitchKey, kSwitchValue},
  }};
  std::array<platform::SettingData, 2> values{};
  platform::ReadSettings(queries, values);
  return Switches{SwitchOn(values[0]), SwitchOn(values[1])};
}

}  // namespace tandril
