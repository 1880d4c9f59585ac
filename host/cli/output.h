// Output for people (aligned tables) and for scripts (JSON). Cells and values are taken as
// given: callers escape what came from a printer or the database first (escape.h).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tandril::cli {

struct Table {
  std::vector<std::string> headers;
  std::vector<std::vector<std::string>> rows;
};

// Columns padded to their widest cell, two spaces apart, one line per row, header first.
[[nodiscard]] std::string RenderTable(const Table &table);

// One JSON object, members in the order added. Texts are quoted with JsonQuote.
class JsonObject {
 public:
  JsonObject &AddText(std::string_view key, std::string_view text);
  JsonObject &AddNumber(std::string_view key, std::int64_t number);
  JsonObject &AddBool(std::string_view key, bool value);
  JsonObject &AddNull(std::string_view key);
  // `json` must already be valid JSON (an object or array built here).
  JsonObject &AddJson(std::string_view key, std::string_view json);
  [[nodiscard]] std::string Text() const { return "{" + members_ + "}"; }

 private:
  void Key(std::string_view key);
  std::string members_;
};

// "1 peripheral", "2 peripherals": the count and the word that goes with it.
[[nodiscard]] std::string CountOf(std::size_t count, std::string_view one, std::string_view many);

// A JSON array of values that are already JSON.
[[nodiscard]] std::string JsonArray(std::span<const std::string> items);

}  // namespace tandril::cli
