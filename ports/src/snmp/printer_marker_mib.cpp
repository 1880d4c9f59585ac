/*
 * Turns SNMP column values that were already fetched into a page count and a list of supplies; it
 * makes no exchange itself. RowsOf indexes each column by (device, row). One column, the counts or
 * the levels, decides which rows exist, and the others are looked up by the same key. A companion
 * cell that is absent falls back to a default or is passed over, while one that is present but
 * senseless refuses the count or the supply.
 */
#include "ports/printer_marker_mib.h"

#include <algorithm>
#include <limits>
#include <map>
#include <utility>

#include "ports/printer_mib.h"

namespace tandril::snmp {
namespace {

// (hrDeviceIndex, the row's own index) of a column's object, or none for an object that is
// not one row of the column.
using RowKey = std::pair<std::uint32_t, std::uint32_t>;

std::optional<RowKey> KeyOf(const Value &value, const Oid &column) {
  // The exact length keeps both subscripts below in range and turns away deeper objects: for a
  // column of 11 numbers only an OID of 13 is a row.
  if (value.oid.size() != column.size() + 2 || !IsBelow(value.oid, column)) {
    return std::nullopt;
  }
  return RowKey{value.oid[column.size()], value.oid[column.size() + 1]};
}

// The first value of each row of `column` in `values`; a row that came again is noted.
struct ColumnRows {
  // The pointers lead into the span given to RowsOf, so these rows must not outlive the values
  // they were built from.
  std::map<RowKey, const Value *> rows;
  std::map<RowKey, bool> repeated;
};

ColumnRows RowsOf(std::span<const Value> values, const Oid &column) {
  ColumnRows out;
  for (const Value &value : values) {
    const std::optional<RowKey> key = KeyOf(value, column);
    if (!key) {
      continue;
    }
    // emplace leaves an existing entry alone, so the first value stays and a later one only marks
    // the key.
    if (!out.rows.emplace(*key, &value).second) {
      out.repeated[*key] = true;
    }
  }
  return out;
}

const Value *Find(const ColumnRows &column, const RowKey &key) {
  const auto found = column.rows.find(key);
  return found == column.rows.end() ? nullptr : found->second;
}

// A 32-bit signed value, or none.
std::optional<std::int32_t> Int32Of(const Value &value) {
  const std::optional<std::int64_t> n = SignedValue(value);
  if (!n || *n < std::numeric_limits<std::int32_t>::min() ||
      *n > std::numeric_limits<std::int32_t>::max()) {
    return std::nullopt;
  }
  return static_cast<std::int32_t>(*n);
}

// A row the column never returned and a row answered with "no such object" are treated alike.
bool Missing(const Value *value) {
  return value == nullptr || value->type == ValueType::kMissing;
}

}  // namespace

// Joins the separate sign and magnitude into one number, or gives none when it does not fit:
// negative with 5 becomes -5, while a positive 2^63 is refused.
std::optional<std::int64_t> SignedValue(const Value &value) {
  if (value.type != ValueType::kInteger) {
    return std::nullopt;
  }
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (!value.negative) {
    if (value.number > kMax) {
      return std::nullopt;
    }
    return static_cast<std::int64_t>(value.number);
  }
  if (value.number == 0 || value.number > kMax) {
    return std::nullopt;  // no negative zero; the lowest int64 is no INTEGER's magnitude
  }
  return -static_cast<std::int64_t>(value.number);
}

// Reads only the first counter row. The count must be there and not negative; its unit may be
// absent, but a unit that is given must be impressions or sheets, since other units do not count
// pages.
std::optional<std::uint64_t> DecodeLifeCount(std::span<const Value> units,
                                             std::span<const Value> counts) {
  const ColumnRows countRows = RowsOf(counts, kMarkerLifeCountColumn);
  if (countRows.rows.empty()) {
    return std::nullopt;
  }
  // The map is ordered, so this is the lowest device index and its lowest row, whatever order the
  // agent answered in.
  const auto &[key, count] = *countRows.rows.begin();
  const std::optional<std::int64_t> pages = SignedValue(*count);
  if (!pages || *pages < 0) {
    return std::nullopt;
  }
  const ColumnRows unitRows = RowsOf(units, kMarkerCounterUnitColumn);
  if (const Value *unit = Find(unitRows, key); !Missing(unit)) {
    const std::optional<std::int64_t> n = SignedValue(*unit);
    if (!n || (*n != static_cast<std::int64_t>(kUnitImpressions) &&
               *n != static_cast<std::int64_t>(kUnitSheets))) {
      return std::nullopt;
    }
  }
  return static_cast<std::uint64_t>(*pages);
}

// Walks the level rows of the lowest device index and gathers each supply from the columns that
// share its key. A row that exists only in another column is not reported.
Supplies DecodeSupplies(const SuppliesColumns &columns) {
  Supplies out;
  const ColumnRows level = RowsOf(columns.level, kSuppliesLevelColumn);
  if (level.rows.empty()) {
    return out;
  }
  const ColumnRows type = RowsOf(columns.type, kSuppliesTypeColumn);
  const ColumnRows description = RowsOf(columns.description, kSuppliesDescriptionColumn);
  const ColumnRows capacity = RowsOf(columns.maxCapacity, kSuppliesMaxCapacityColumn);
  const std::uint32_t device = level.rows.begin()->first.first;
  for (const auto &[key, value] : level.rows) {
    if (key.first != device) {
      break;  // ordered by device first: the printer's rows are all behind
    }
    // Only accepted rows count towards the limit, and the test runs before the next row is
    // decoded. Exactly kSuppliesMax rows therefore leave `cut` unset; one more row of this device
    // sets it, even if it would have been refused.
    if (out.rows.size() == kSuppliesMax) {
      out.cut = true;
      break;
    }
    // With two values for one cell there is no telling which is right, so a repeat in any of the
    // four columns refuses the whole row.
    const bool twice = level.repeated.contains(key) || type.repeated.contains(key) ||
                       description.repeated.contains(key) || capacity.repeated.contains(key);
    Supply supply;
    supply.index = key.second;
    const std::optional<std::int32_t> n = Int32Of(*value);
    // From here on `usable` only goes from true to false: each later block tests it first, so one
    // bad cell skips the remaining ones.
    bool usable = !twice && n && *n >= kSupplySomeRemains;
    if (usable) {
      supply.level = *n;
    }
    supply.maxCapacity = kSupplyUnknown;
    if (const Value *max = Find(capacity, key); usable && !Missing(max)) {
      const std::optional<std::int32_t> m = Int32Of(*max);
      usable = m && *m >= kSupplyUnknown;
      // A capacity of 0 measures nothing: as good as none given.
      supply.maxCapacity = m && *m != 0 ? *m : kSupplyUnknown;
    }
    if (const Value *kind = Find(type, key); usable && !Missing(kind)) {
      const std::optional<std::int32_t> k = Int32Of(*kind);
      usable = k && *k > 0;
      supply.kind = usable ? static_cast<std::uint32_t>(*k) : 0;
    }
    if (const Value *text = Find(description, key); usable && !Missing(text)) {
      usable = text->type == ValueType::kOctets;
      if (usable) {
        supply.description = PrintableText(text->octets, kSupplyDescriptionMax);
      }
    }
    if (!usable) {
      ++out.refused;
      continue;
    }
    out.rows.push_back(std::move(supply));
  }
  return out;
}

}  // namespace tandril::snmp
