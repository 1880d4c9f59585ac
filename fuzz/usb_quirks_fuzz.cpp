// The quirks file and the settings value that overrides it, both from the input (split at
// its first zero byte). Properties: an entry applies to exactly the vendor:product it
// names: looking up its own id gives it (the settings' one before the file's), an id no
// entry names gives none, whatever ids lie next to it; each table holds an id at most once;
// flags written back out parse to the same flags.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "usb/usb_quirks.h"

namespace {

void Check(bool holds) {
  if (!holds) {
    std::abort();
  }
}

using tandril::posix::UsbQuirkEntry;

const UsbQuirkEntry *Named(const std::vector<UsbQuirkEntry> &entries, std::uint16_t vendor,
                           std::uint16_t product) {
  const UsbQuirkEntry *found = nullptr;
  for (const UsbQuirkEntry &entry : entries) {
    if (entry.vendor == vendor && entry.product == product) {
      Check(found == nullptr);  // once per table
      found = &entry;
    }
  }
  return found;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  namespace posix = tandril::posix;
  const std::string_view input(reinterpret_cast<const char *>(data), size);
  const std::size_t split = std::min(input.find('\0'), input.size());
  const posix::UsbQuirkTable file = posix::ParseUsbQuirksFile(input.substr(0, split));
  const posix::UsbQuirkTable settings =
      posix::ParseUsbQuirksSetting(split < input.size() ? input.substr(split + 1) : "");

  const auto expect = [&](std::uint16_t vendor, std::uint16_t product) {
    const UsbQuirkEntry *mine = Named(settings.entries, vendor, product);
    const UsbQuirkEntry *shipped = Named(file.entries, vendor, product);
    const auto applied = posix::LookupUsbQuirks(file.entries, settings.entries, vendor, product);
    if (mine != nullptr) {
      Check(applied.source == posix::UsbQuirkSource::kSettings && applied.quirks == mine->quirks);
    } else if (shipped != nullptr) {
      Check(applied.source == posix::UsbQuirkSource::kFile && applied.quirks == shipped->quirks);
    } else {
      Check(applied.source == posix::UsbQuirkSource::kNone && applied.quirks == posix::UsbQuirks{});
    }
  };
  for (const posix::UsbQuirkTable *table : {&file, &settings}) {
    for (const UsbQuirkEntry &entry : table->entries) {
      // Its own id, and the ids an off-by-one or swapped reading would hit.
      expect(entry.vendor, entry.product);
      expect(entry.product, entry.vendor);
      expect(static_cast<std::uint16_t>(entry.vendor ^ 1), entry.product);
      expect(entry.vendor, static_cast<std::uint16_t>(entry.product + 1));
      expect(static_cast<std::uint16_t>(entry.vendor >> 8 | entry.vendor << 8), entry.product);

      std::string problem;
      const auto again = posix::ParseUsbQuirkEntry(posix::FormatUsbId(entry.vendor, entry.product) +
                                                       " " + posix::FormatUsbQuirks(entry.quirks),
                                                   problem);
      Check(again && again->vendor == entry.vendor && again->product == entry.product &&
            again->quirks == entry.quirks);
      Check(entry.quirks.writeSizeCap == 0 || entry.quirks.writeSizeCap >= 8);
    }
  }
  return 0;
}
