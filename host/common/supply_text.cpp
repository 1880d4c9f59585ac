/*
 * Puts a supply's name, level and capacity into words and JSON. A negative level, or a capacity
 * not above zero, is treated as a code and shown as a word; a percentage or ratio is given only
 * when both are real quantities. The short and the full JSON use the same helpers for names and
 * words, so they agree on them.
 */
#include "common/supply_text.h"

#include <charconv>
#include <cstdint>

#include "common/escape.h"
#include "common/field_text.h"
#include "common/json.h"

namespace tandril::host {

// Numbers without a name give an empty view, which SupplyName relies on to move on to the index.
std::string_view SupplyKindName(std::uint32_t kind) {
  // prtMarkerSuppliesType, as the Printer MIB numbers it.
  switch (kind) {
    case 3:
      return "toner";
    case 4:
      return "waste toner";
    case 5:
      return "ink";
    case 6:
      return "ink cartridge";
    case 7:
      return "ink ribbon";
    case 8:
      return "waste ink";
    case 9:
      return "photoconductor";
    case 10:
      return "developer";
    case 11:
      return "fuser oil";
    case 12:
      return "solid wax";
    case 13:
      return "ribbon wax";
    case 14:
      return "waste wax";
    case 15:
      return "fuser";
    case 16:
      return "corona wire";
    case 17:
      return "fuser oil wick";
    case 18:
      return "cleaner unit";
    case 19:
      return "fuser cleaning pad";
    case 20:
      return "transfer unit";
    case 21:
      return "toner cartridge";
    case 22:
      return "fuser oiler";
    case 23:
      return "water";
    case 24:
      return "waste water";
    case 26:
      return "waste paper";
    case 32:
      return "staples";
    default:
      return {};
  }
}

// The printer's own description wins, then the kind, then the index, as in "supply 3".
std::string SupplyName(const SupplyLevel &supply) {
  if (const std::string_view description = FieldText(supply.description); !description.empty()) {
    return std::string(description);
  }
  if (const std::string_view kind = SupplyKindName(supply.kind); !kind.empty()) {
    return std::string(kind);
  }
  return "supply " + std::to_string(supply.index);
}

// An empty supply is valid and gives 0. The result is not capped: level 120 of capacity 100 gives
// 1.2.
std::optional<double> SupplyRatio(const SupplyLevel &supply) {
  if (supply.level < 0 || supply.maxCapacity <= 0) {
    return std::nullopt;
  }
  return static_cast<double>(supply.level) / static_cast<double>(supply.maxCapacity);
}

namespace {

// Callers also pass a capacity of 0 here, not just negative values.
std::string_view SpecialWord(std::int32_t value) {
  switch (value) {
    case DB_SUPPLY_LEVEL_OTHER:
      return "other";
    case DB_SUPPLY_LEVEL_UNKNOWN:
      return "unknown";
    case DB_SUPPLY_LEVEL_SOME:
      return "some remains";
    default:
      return "unknown";  // no other negative value is stored
  }
}

}  // namespace

std::string SupplyLevelText(const SupplyLevel &supply) {
  if (supply.level < 0) {
    return std::string(SpecialWord(supply.level));
  }
  if (supply.maxCapacity > 0) {
    // Adding half the capacity rounds to the nearest percent: level 2 of 3 gives (200 + 1) / 3 =
    // 67. The product needs 64 bits, since a level above 21474836 times 100 no longer fits 32.
    const std::int64_t percent =
        (static_cast<std::int64_t>(supply.level) * 100 + supply.maxCapacity / 2) /
        supply.maxCapacity;
    return std::to_string(percent) + "%";
  }
  // The bare level is still worth showing: 40 with an unknown capacity gives "40 (capacity
  // unknown)".
  return std::to_string(supply.level) + " (capacity " +
         std::string(SpecialWord(supply.maxCapacity)) + ")";
}

// to_chars gives the shortest text that reads back as the same double and ignores the locale, so
// the decimal separator is the point JSON requires.
std::string RatioText(double ratio) {
  char buffer[32];
  const std::to_chars_result result = std::to_chars(buffer, buffer + sizeof buffer, ratio);
  return result.ec == std::errc() ? std::string(buffer, result.ptr) : "0";
}

namespace {

// "level" and "maxCapacity": a number, or the special value's word.
void AddLevels(JsonObject &json, const SupplyLevel &supply) {
  if (supply.level >= 0) {
    json.AddNumber("level", supply.level);
  } else {
    json.AddText("level", SpecialWord(supply.level));
  }
  if (supply.maxCapacity > 0) {
    json.AddNumber("maxCapacity", supply.maxCapacity);
  } else {
    json.AddText("maxCapacity", SpecialWord(supply.maxCapacity));
  }
}

}  // namespace

void AppendShortSupplyJson(std::string &out, const SupplyLevel &supply) {
  // Written straight into `out`: a fleet's list holds thousands of these.
  const auto value = [&](std::int32_t number, bool isNumber) {
    if (isNumber) {
      out += std::to_string(number);
    } else {
      out += '"';
      // These words are fixed and hold nothing that JSON must escape, unlike the name below.
      out += SpecialWord(number);
      out += '"';
    }
  };
  out += "{\"name\":";
  out += JsonQuote(SupplyName(supply));
  out += ",\"level\":";
  // The caller decides what counts as a number because the limits differ: 0 is a real level but
  // not a real capacity.
  value(supply.level, supply.level >= 0);
  out += ",\"maxCapacity\":";
  value(supply.maxCapacity, supply.maxCapacity > 0);
  out += '}';
}

std::string SupplyJson(const SupplyLevel &supply) {
  JsonObject json;
  json.AddNumber("index", supply.index)
      .AddText("name", SupplyName(supply))
      .AddText("description", FieldText(supply.description));
  // Kind 0 is written as null, while a nonzero kind without a name keeps its number.
  if (supply.kind != 0) {
    json.AddNumber("kind", supply.kind);
  } else {
    json.AddNull("kind");
  }
  AddLevels(json, supply);
  if (const std::optional<double> ratio = SupplyRatio(supply)) {
    // The ratio is already JSON number text, so it is added as JSON and not as a quoted string.
    json.AddJson("ratio", RatioText(*ratio));
  } else {
    json.AddNull("ratio");
  }
  return json.AddText("text", SupplyLevelText(supply)).Text();
}

}  // namespace tandril::host
