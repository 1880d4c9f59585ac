// A printer's supply as people read it and as a ratio for monitoring: the Printer MIB's
// special levels (-1 other, -2 unknown, -3 some remains) as words, never as numbers.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "tandril/peridb_host.h"

namespace tandril::host {

// What the printer calls it: its description, else its kind ("toner", "ink", ...), else
// "supply N" after its index.
[[nodiscard]] std::string SupplyName(const SupplyLevel &supply);

// The kind's word for prtMarkerSuppliesType; "" for 0 or one without a word here.
[[nodiscard]] std::string_view SupplyKindName(std::uint32_t kind);

// The level from 0 to 1 of the capacity, where both are numbers (it may pass 1 where a
// printer says more than its capacity); nothing otherwise.
[[nodiscard]] std::optional<double> SupplyRatio(const SupplyLevel &supply);

// "30%" (rounded, of the capacity), "some remains", "unknown", "other", or the level in the
// supply's own units where the capacity is not a number: "1200 (capacity unknown)".
[[nodiscard]] std::string SupplyLevelText(const SupplyLevel &supply);

// The ratio as the metrics write it: shortest decimal form, "0.3".
[[nodiscard]] std::string RatioText(double ratio);

// {"index":1,"name":"Black Toner","description":"Black Toner","kind":3,"level":1200,
// "maxCapacity":4000,"ratio":0.3,"text":"30%"}: level and maxCapacity a number, or the
// special value's word ("other", "unknown", "some remains"); ratio null where either is not
// a number; kind null when not known.
[[nodiscard]] std::string SupplyJson(const SupplyLevel &supply);
// Appends {"name":"Black Toner","level":1200,"maxCapacity":4000} to out: the same in short.
void AppendShortSupplyJson(std::string &out, const SupplyLevel &supply);

}  // namespace tandril::host
