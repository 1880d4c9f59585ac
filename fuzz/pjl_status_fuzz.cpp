// The hosts' PJL status parser reads bytes a printer sent back.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "common/escape.h"
#include "common/pjl_status.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char *>(data), size);
  const tandril::host::PjlStatusScan scan = tandril::host::FindPjlStatus(bytes);
  if (scan.found) {
    // An answer always ends on a form feed inside the input.
    if (scan.end == 0 || scan.end > size || bytes[scan.end - 1] != '\f') {
      __builtin_trap();
    }
    if (scan.status.display) {
      // What is shown must be plain, single-line ASCII.
      for (const char c : tandril::host::EscapeText(*scan.status.display)) {
        if (c < 0x20 || c > 0x7e) {
          __builtin_trap();
        }
      }
    }
  }
  return 0;
}
