#include <algorithm>
#include <vector>

#include "platform/platform.h"
#include "platform/posix/settings/registry_reader.h"

namespace tandril::platform {

namespace {

void Lookup(std::span<const SettingQuery> queries, std::span<SettingData> out) {
  std::string text;
  if (posix::ReadRegistryText(text) != posix::RegistryFile::kRead) {
    return;
  }
  std::vector<std::uint8_t> data;
  const std::size_t count = std::min(queries.size(), out.size());
  for (std::size_t i = 0; i < count; ++i) {
    if (!posix::FindMachineValue(text, queries[i].key, queries[i].value, data)) {
      continue;
    }
    SettingData &result = out[i];
    result.found = true;
    result.size = static_cast<std::uint32_t>(std::min<std::size_t>(data.size(), UINT32_MAX));
    std::copy_n(data.begin(), std::min(data.size(), result.head.size()), result.head.begin());
  }
}

}  // namespace

void ReadSettings(std::span<const SettingQuery> queries, std::span<SettingData> out) {
  std::fill(out.begin(), out.end(), SettingData{});
  try {
    Lookup(queries, out);
  } catch (...) {
    // Out of memory: every setting reads as missing, so every switch stays off.
    std::fill(out.begin(), out.end(), SettingData{});
  }
}

}  // namespace tandril::platform
