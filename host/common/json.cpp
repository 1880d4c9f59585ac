/*
 * Builds JSON text by appending: each Add call writes its key through Key and then its value, so
 * the members keep the order of the calls. Keys and text values are quoted by JsonQuote, while
 * numbers, booleans and null are written bare.
 */
#include "common/json.h"

#include "common/escape.h"

namespace tandril::host {

void JsonObject::Key(std::string_view key) {
  if (!members_.empty()) {
    members_ += ',';
  }
  members_ += JsonQuote(key);
  members_ += ':';
}

JsonObject &JsonObject::AddText(std::string_view key, std::string_view text) {
  Key(key);
  members_ += JsonQuote(text);
  return *this;
}

JsonObject &JsonObject::AddNumber(std::string_view key, std::int64_t number) {
  Key(key);
  members_ += std::to_string(number);
  return *this;
}

JsonObject &JsonObject::AddBool(std::string_view key, bool value) {
  Key(key);
  members_ += value ? "true" : "false";
  return *this;
}

JsonObject &JsonObject::AddNull(std::string_view key) {
  Key(key);
  members_ += "null";
  return *this;
}

// `json` goes in unquoted and unchecked, so it must be one complete JSON value.
JsonObject &JsonObject::AddJson(std::string_view key, std::string_view json) {
  Key(key);
  members_ += json;
  return *this;
}

std::string JsonArray(std::span<const std::string> items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) {
      out += ',';
    }
    out += items[i];
  }
  out += ']';
  return out;
}

}  // namespace tandril::host
