// The two settings that decide which command languages an enumeration probe registers.
#pragma once

#include <string_view>

#include "platform/platform.h"

namespace tandril {

inline constexpr std::string_view kPjlSwitchKey =
    "Software\\Veltrane\\ZQ Kestrune\\Applet Manager\\Applets\\Transport\\Tandril";
inline constexpr std::string_view kTznSwitchKey =
    "Software\\Veltrane\\ZQ Kestrune\\Applet Manager\\Applets\\Transport\\TZN";
inline constexpr std::string_view kSwitchValue = "Enumerate";

struct Switches {
  bool pjl = false;  // register PJL printers (as "Tandril" unless tzn makes them "TZN")
  bool tzn = false;  // register TZN printers, as "TZN"
};

// On only when the value exists, holds at most 4 bytes, and those bytes, zero-extended and
// read little-endian, are the number 1. The value's type is not looked at.
[[nodiscard]] bool SwitchOn(const platform::SettingData &data);

// Reads both switches afresh, in one pass over the settings store. Off when unreadable.
[[nodiscard]] Switches ReadSwitches();

}  // namespace tandril
