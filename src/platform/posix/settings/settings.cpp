#include <algorithm>
#include <string>

#include "platform/platform.h"
#include "platform/posix/settings/registry_reader.h"

namespace tandril::platform {

void ReadSettings(std::span<const SettingQuery> queries, std::span<SettingData> out) {
  std::fill(out.begin(), out.end(), SettingData{});
  try {
    std::string text;
    if (posix::ReadRegistryText(text) != posix::RegistryFile::kRead) {
      return;
    }
    const std::size_t count = std::min(queries.size(), out.size());
    for (std::size_t i = 0; i < count; ++i) {
      out[i] = posix::MachineSetting(text, queries[i].key, queries[i].value);
    }
  } catch (...) {
    // Out of memory: every setting reads as missing, so every switch stays off.
    std::fill(out.begin(), out.end(), SettingData{});
  }
}

}  // namespace tandril::platform
