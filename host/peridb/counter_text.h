// What both stores do alike with page counter readings: how a new count relates to the newest
// reading, and the inventory's texts as they are bound.
#pragma once

#include <cstdint>
#include <string_view>

#include "db_text.h"
#include "tandril/peridb_host.h"

namespace tandril::peridb {

// The newest reading's count, when the peripheral has one.
struct NewestCount {
  bool known = false;
  uint64_t pages = 0;
};

// A count read after `newest`: the same count only extends it; a higher one adds the
// difference; a lower one is a replaced counter, kept and marked, adding nothing.
struct NextReading {
  bool extends = false;
  uint64_t added = 0;
  uint32_t flags = 0;
};

[[nodiscard]] inline NextReading Follow(const NewestCount &newest, uint64_t pages) {
  NextReading next;
  if (!newest.known) {
    return next;
  }
  if (pages == newest.pages) {
    next.extends = true;
  } else if (pages > newest.pages) {
    next.added = pages - newest.pages;
  } else {
    next.flags = DB_COUNTER_RESET;
  }
  return next;
}

struct StoredInventory {
  int64_t at = 0;
  uint32_t ignored = 0;
  std::string_view model;
  std::string_view serial;
  std::string_view deviceId;
  std::string_view config;
};

inline constexpr uint32_t kQueryBits = DB_QUERY_PAGECOUNT | DB_QUERY_ID | DB_QUERY_CONFIG;

[[nodiscard]] inline StoredInventory ToStored(const Inventory &inventory) {
  return StoredInventory{inventory.at,
                         inventory.ignored & kQueryBits,
                         FieldText(inventory.model),
                         FieldText(inventory.serial),
                         FieldText(inventory.deviceId),
                         FieldText(inventory.config)};
}

}  // namespace tandril::peridb
