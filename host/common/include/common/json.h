// Writing JSON for scripts: the command's --json and the status pages' API share this one
// writer, so a text is quoted the same way wherever it is shown.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace tandril::host {

// One JSON object, members in the order added. Texts are quoted with JsonQuote (escape.h).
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

// A JSON array of values that are already JSON.
[[nodiscard]] std::string JsonArray(std::span<const std::string> items);

}  // namespace tandril::host
