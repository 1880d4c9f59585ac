// How a supply's level reads: a percentage of its capacity, or what the printer said in
// place of a number ("other", "unknown", "some remains"). The MIB's special values are never
// shown as numbers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tandril::host {

// The level as a whole percentage of the capacity (rounded, at most 100), when both are
// numbers and the capacity is above zero.
[[nodiscard]] std::optional<int> SupplyPercent(std::int32_t level, std::int32_t maxCapacity);

// "40%", or "other", "unknown", "some remains" for the special levels; "unknown" too for a
// level with no capacity to measure it against.
[[nodiscard]] std::string SupplyLevelText(std::int32_t level, std::int32_t maxCapacity);

}  // namespace tandril::host
