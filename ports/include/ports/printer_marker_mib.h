// What a network printer's Printer MIB says of its pages and its supplies: the marker
// table's life count, and the supplies table's rows with their levels.
//
// Both tables are indexed by the printer's hrDeviceIndex, then the marker's or supply's own
// index: a column's object is the column's OID with those two arcs. The answers are walked
// columns (mib_walk.h) and may be anything an agent sends: values of the wrong type, rows of
// several devices, rows twice, more rows than any printer has. Pure functions: the fuzz
// target and the tests call them directly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "ports/snmp_client.h"

namespace tandril::snmp {

// prtMarkerTable (prtMarkerEntry 1.3.6.1.2.1.43.10.2.1): the unit the counters count in,
// and the life count.
inline const Oid kMarkerCounterUnitColumn = {1, 3, 6, 1, 2, 1, 43, 10, 2, 1, 3};
inline const Oid kMarkerLifeCountColumn = {1, 3, 6, 1, 2, 1, 43, 10, 2, 1, 4};
// prtMarkerSuppliesTable (prtMarkerSuppliesEntry 1.3.6.1.2.1.43.11.1.1).
inline const Oid kSuppliesTypeColumn = {1, 3, 6, 1, 2, 1, 43, 11, 1, 1, 5};
inline const Oid kSuppliesDescriptionColumn = {1, 3, 6, 1, 2, 1, 43, 11, 1, 1, 6};
inline const Oid kSuppliesMaxCapacityColumn = {1, 3, 6, 1, 2, 1, 43, 11, 1, 1, 8};
inline const Oid kSuppliesLevelColumn = {1, 3, 6, 1, 2, 1, 43, 11, 1, 1, 9};

// The MIB's special values of a level (and, but for "some remains", of a capacity).
inline constexpr std::int32_t kSupplyOther = -1;
inline constexpr std::int32_t kSupplyUnknown = -2;
inline constexpr std::int32_t kSupplySomeRemains = -3;

// At most this many supply rows are kept (the store's DB_SUPPLIES_MAX), and this many bytes
// of a description (the store's field, less its terminator).
inline constexpr std::size_t kSuppliesMax = 32;
inline constexpr std::size_t kSupplyDescriptionMax = 63;

// prtMarkerCounterUnit values that count pages: impressions (a duplex sheet is two) and
// sheets. A marker that counts in length, time or characters gives no page count.
inline constexpr std::uint64_t kUnitImpressions = 7;
inline constexpr std::uint64_t kUnitSheets = 8;

// The page count of the printer's first marker (the lowest hrDeviceIndex, then the lowest
// prtMarkerIndex), from the walked life-count and counter-unit columns, or none: no such
// row, a count that is not a non-negative integer, or a unit other than impressions or
// sheets (a missing unit is taken to be pages). Not a sum over markers: the markers of one
// printer mark the same sheets (a colour engine's and a black one's), so a sum would count
// a page once per marker.
[[nodiscard]] std::optional<std::uint64_t> DecodeLifeCount(std::span<const Value> units,
                                                           std::span<const Value> counts);

// One row of the supplies table, as kept.
struct Supply {
  std::uint32_t index = 0;       // prtMarkerSuppliesIndex
  std::int32_t level = 0;        // >= 0, or kSupplyOther, kSupplyUnknown, kSupplySomeRemains
  std::int32_t maxCapacity = 0;  // > 0, or kSupplyOther, kSupplyUnknown
  std::uint32_t kind = 0;        // prtMarkerSuppliesType (3 toner, 5 ink, ...); 0 not given
  std::string description;       // printable, at most kSupplyDescriptionMax bytes
};

struct SuppliesColumns {
  std::span<const Value> type;
  std::span<const Value> description;
  std::span<const Value> maxCapacity;
  std::span<const Value> level;
};

struct Supplies {
  std::vector<Supply> rows;  // by index, at most kSuppliesMax
  std::size_t refused = 0;   // rows of the printer left out for what they held
  bool cut = false;          // the printer had more than kSuppliesMax rows
};

// The printer's supplies: the rows of the level column for the lowest hrDeviceIndex it
// names, each joined with its type, description and capacity. A row is refused when any of
// its values has the wrong type, its level is negative other than the three special values,
// its capacity negative other than kSupplyOther or kSupplyUnknown, or it came twice. A
// missing capacity (or one of 0, which measures nothing) is kSupplyUnknown, a missing
// description empty, a missing type 0.
[[nodiscard]] Supplies DecodeSupplies(const SuppliesColumns &columns);

// A walked INTEGER as a signed number, when it is one and fits in 64 bits.
[[nodiscard]] std::optional<std::int64_t> SignedValue(const Value &value);

}  // namespace tandril::snmp
