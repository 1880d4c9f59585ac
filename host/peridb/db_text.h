// Copying stored texts into the caller's fixed buffers.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "common/field_text.h"

namespace tandril::peridb {

// Copies text into a buffer of capacity bytes and terminates it. A text that does not fit is
// cut at a byte boundary (a multi-byte character may lose its tail). Returns the bytes
// written including the NUL; 0 (nothing written) when capacity is 0.
inline uint32_t CopyText(std::string_view text, char *buffer, uint32_t capacity) {
  if (capacity == 0) {
    return 0;
  }
  size_t length = std::min<size_t>(text.size(), capacity - 1);
  if (length > 0) {
    std::memcpy(buffer, text.data(), length);
  }
  buffer[length] = '\0';
  return static_cast<uint32_t>(length + 1);
}

// A record's fixed text field, read no further than the field even without a terminator,
// as the hosts read the records this library hands them.
using host::FieldText;

}  // namespace tandril::peridb
