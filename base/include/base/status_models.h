// The printer models the module sends its one-time PJL status request, and that request.
#pragma once

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <string_view>

namespace tandril {

inline constexpr int kModelTableRows = 10;

// Compared in this order, exactly, letter case included. Only the first row lacks the
// vendor word.
inline constexpr std::string_view kModelTable[kModelTableRows] = {
    "Brevant 7A",        "ZQ Brevant 7AN", "ZQ Brevant 7R",  "ZQ Brevant 7RN", "ZQ Brevant 7 Max",
    "ZQ Brevant 7N Max", "ZQ Brevant 7W",  "ZQ Brevant 8Kx", "ZQ Marlin",      "ZQ Osprey",
};

// Whether a printer the database names `model` is sent kStatusRequest.
constexpr bool GetsStatusRequest(std::string_view model) {
  return std::find(std::begin(kModelTable), std::end(kModelTable), model) != std::end(kModelTable);
}

// Universal exit, then: ask for status, and turn on unsolicited device, page and timed
// (every 30 s) status. Line feeds only; nothing follows the last one.
inline constexpr std::string_view kStatusRequest =
    "\x1b%-12345X"
    "@PJL INFO STATUS\n"
    "@PJL USTATUS DEVICE=ON\n"
    "@PJL USTATUS PAGE=ON\n"
    "@PJL USTATUS TIMED=30\n";
static_assert(kStatusRequest.size() == 92);

// How long the request may keep trying, on the 32-bit tick counter. Tested only before
// each write, so the last write may run past it by its own timeout.
inline constexpr std::uint32_t kStatusBudgetMs = 2000;

}  // namespace tandril
