// The device-ID reply decoder on arbitrary driver buffers. The first input byte picks the
// caller's text capacity, so short caller buffers are exercised too.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "device/device_id_reply.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  if (size == 0) {
    return 0;
  }
  const std::size_t capacity = data[0];
  // Exactly sized copies, so AddressSanitizer sees any read or write past either buffer.
  const std::vector<std::uint8_t> reply(data + 1, data + size);
  std::vector<char> text(capacity);
  const std::size_t count = tandril::posix::DecodeDeviceIdReply(reply, text);
  if (count > capacity || (count > 0 && count + 2 > reply.size())) {
    std::abort();
  }
  for (std::size_t i = 0; i < count; ++i) {
    if (text[i] == '\0') {
      std::abort();  // plain text never holds a zero byte
    }
  }
  return 0;
}
