// Output for people (aligned tables) and for scripts (JSON). Cells and values are taken as
// given: callers escape what came from a printer or the database first (escape.h).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"

namespace tandril::cli {

struct Table {
  std::vector<std::string> headers;
  std::vector<std::vector<std::string>> rows;
};

// Columns padded to their widest cell, two spaces apart, one line per row, header first.
[[nodiscard]] std::string RenderTable(const Table &table);

// The one JSON writer of every host (host/common).
using host::JsonArray;
using host::JsonObject;

// "1 peripheral", "2 peripherals": the count and the word that goes with it.
[[nodiscard]] std::string CountOf(std::size_t count, std::string_view one, std::string_view many);

}  // namespace tandril::cli
