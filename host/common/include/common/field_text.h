// A database record's fixed text field (PeripheralRecord, FleetRecord, StatusRecord) as a
// view, read no further than the field even when it holds no terminator. Header only: the
// database library reads its records the same way.
#pragma once

#include <cstddef>
#include <cstring>
#include <string_view>

namespace tandril::host {

template <std::size_t N>
[[nodiscard]] std::string_view FieldText(const char (&field)[N]) {
  return {field, strnlen(field, N)};
}

}  // namespace tandril::host
