// How peripherals are shown: a table for people, JSON for scripts.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/database.h"

namespace tandril::cli {

struct PeripheralColumns {
  bool seen = false;  // add when the database first and last saw each one
  bool host = false;  // add the host each one was seen on (the fleet view)
  // With host: the rows of host `selfId` also show its name (`hostName` in JSON).
  std::string selfId;
  std::string selfName;
};

// Prints `peripherals` on stdout; `none` is the line shown instead of an empty table.
void ShowPeripherals(const std::vector<host::Peripheral> &peripherals, bool json,
                     PeripheralColumns columns, std::string_view none);

[[nodiscard]] std::string PeripheralJson(const host::Peripheral &peripheral,
                                         PeripheralColumns columns);

}  // namespace tandril::cli
