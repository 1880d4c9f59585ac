// A peripheral identifier as typed on the command line.
#pragma once

#include <charconv>
#include <string_view>

#include "tandril/transport.h"

namespace tandril::cli {

// Decimal, 1..4294967295, nothing else.
[[nodiscard]] inline bool ParsePeripheralId(std::string_view text, PeripheralId &id) {
  if (text.empty() || text.front() < '0' || text.front() > '9') {
    return false;
  }
  PeripheralId value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value == 0) {
    return false;
  }
  id = value;
  return true;
}

}  // namespace tandril::cli
