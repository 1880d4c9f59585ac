// A database record's fixed text field as a view, read no further than the field.
#pragma once

#include <cstring>
#include <string_view>

namespace tandril::serve {

template <size_t N>
[[nodiscard]] std::string_view FieldText(const char (&field)[N]) {
  return {field, strnlen(field, N)};
}

}  // namespace tandril::serve
