/*
 * Fetches two settings in one call and turns each into a flag; the query order must match the
 * member order of Switches.
 */
#include "discovery/switches.h"

#include <array>

#include "platform/platform.h"

namespace tandril {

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
