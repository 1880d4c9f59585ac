// One value of the settings store, asked for and as read.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace tandril {

// A key path below HKEY_LOCAL_MACHINE (for example "Software\\Tandril\\Ports") and a value
// name. Both compare ignoring letter case.
struct SettingQuery {
  std::string_view key;
  std::string_view value;
};

// What the store holds for a query: whether it exists, its size in bytes, and its first
// bytes (zero-filled past the size).
struct SettingData {
  bool found = false;
  std::uint32_t size = 0;
  std::array<std::uint8_t, 4> head{};
};

}  // namespace tandril
