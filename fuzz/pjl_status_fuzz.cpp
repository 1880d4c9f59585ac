// The PJL status parser of the command line reads bytes a printer sent back.
#include <cstddef>
#include <cstdint>
#include <string_view>

// The parser lives with the command line, outside the libraries that fuzz targets link,
// so it is compiled in here.
#include "cli/escape.cpp"
#include "cli/pjl_status.cpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char *>(data), size);
  const tandril::cli::PjlStatusScan scan = tandril::cli::FindPjlStatus(bytes);
  if (scan.found) {
    // An answer always ends on a form feed inside the input.
    if (scan.end == 0 || scan.end > size || bytes[scan.end - 1] != '\f') {
      __builtin_trap();
    }
    if (scan.status.display) {
      // What is shown must be plain, single-line ASCII.
      for (const char c : tandril::cli::EscapeText(*scan.status.display)) {
        if (c < 0x20 || c > 0x7e) {
          __builtin_trap();
        }
      }
    }
  }
  return 0;
}
