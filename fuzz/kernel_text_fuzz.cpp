// Texts the kernel hands over on others' behalf: a printer's autoprobe fields (as the
// printer sent them) and a /proc stat line (whose command name any process may choose).
// The first byte picks the device-ID buffer's size; the rest is the text, given to both.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <vector>

#include "device/parport_probe.h"
#include "table/proc_stat.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  if (size == 0) {
    return 0;
  }
  // Exactly sized copies, so AddressSanitizer sees any access past either buffer.
  const std::vector<char> input(data + 1, data + size);
  const std::string_view text(input.data(), input.size());
  std::vector<char> id(data[0]);
  const std::size_t stored = tandril::posix::RebuildAutoprobe(text, id);
  if (stored > id.size()) {
    std::abort();
  }
  // A device-ID text: no line breaks and no zero bytes.
  if (std::any_of(id.begin(), id.begin() + static_cast<std::ptrdiff_t>(stored),
                  [](char c) { return c == '\0' || c == '\n'; })) {
    std::abort();
  }
  const std::optional<tandril::posix::StatFields> fields = tandril::posix::ParseStat(text);
  // The state is one character taken from after the last ')'.
  if (fields && text.rfind(')') == std::string_view::npos) {
    std::abort();
  }
  return 0;
}
