#include "common/supply_text.h"

#include <algorithm>

#include "ports/printer_marker_mib.h"

namespace tandril::host {

std::optional<int> SupplyPercent(std::int32_t level, std::int32_t maxCapacity) {
  if (level < 0 || maxCapacity <= 0) {
    return std::nullopt;
  }
  // Printers refilled past their nominal capacity say more than it: full.
  const std::int64_t percent =
      (std::int64_t{level} * 100 + maxCapacity / 2) / std::int64_t{maxCapacity};
  return static_cast<int>(std::min<std::int64_t>(percent, 100));
}

std::string SupplyLevelText(std::int32_t level, std::int32_t maxCapacity) {
  switch (level) {
    case snmp::kSupplyOther:
      return "other";
    case snmp::kSupplySomeRemains:
      return "some remains";
    default:
      break;
  }
  if (const std::optional<int> percent = SupplyPercent(level, maxCapacity)) {
    return std::to_string(*percent) + "%";
  }
  return "unknown";
}

}  // namespace tandril::host
