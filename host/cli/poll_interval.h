// How often tandril watch asks its printers for their status: the setting and its bounds.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/setting_data.h"

namespace tandril::cli {

// The settings file's value for it: a dword of seconds under this key.
inline constexpr std::string_view kWatchKey = "Software\\Tandril\\Watch";
inline constexpr std::string_view kStatusPollValue = "StatusPollSeconds";
// A poll more often than this would keep the printers' ports busy; less often than daily
// is no poll.
inline constexpr std::chrono::seconds kMinPoll{5};
inline constexpr std::chrono::seconds kMaxPoll{86400};
// How long one printer may take to answer before the round goes on without it.
inline constexpr std::chrono::milliseconds kPollAnswerWait{2000};

// The interval a value asks for: 0 (off) when missing, 0, or not 4 bytes; else its seconds
// (little-endian), kept within kMinPoll..kMaxPoll.
[[nodiscard]] inline std::chrono::seconds PollInterval(const SettingData &value) {
  if (!value.found || value.size != value.head.size()) {
    return std::chrono::seconds(0);
  }
  std::uint32_t seconds = 0;
  for (std::size_t i = 0; i < value.head.size(); ++i) {
    seconds |= static_cast<std::uint32_t>(value.head[i]) << (8 * i);
  }
  if (seconds == 0) {
    return std::chrono::seconds(0);
  }
  return std::clamp(std::chrono::seconds(seconds), kMinPoll, kMaxPoll);
}

}  // namespace tandril::cli
