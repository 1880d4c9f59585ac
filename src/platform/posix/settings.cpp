#include <algorithm>
#include <string>

#include "platform/platform.h"
#include "ports/registry_reader.h"

namespace tandril::platform {

// Neither the read nor the lookups throw: out of memory reads as an unusable file or a
// missing value, so every switch stays off.
void ReadSettings(std::span<const SettingQuery> queries, std::span<SettingData> out) {
  std::fill(out.begin(), out.end(), SettingData{});
  std::string text;
  if (posix::ReadRegistryText(text) != posix::RegistryFile::kRead) {
    return;
  }
  const std::size_t count = std::min(queries.size(), out.size());
  for (std::size_t i = 0; i < count; ++i) {
    out[i] = posix::MachineSetting(text, queries[i].key, queries[i].value);
  }
}

}  // namespace tandril::platform
