#include "platform/platform.h"

namespace tandril::platform {

// Placeholder until the registry file is read: every setting is missing.
void ReadSettings(std::span<const SettingQuery>, std::span<SettingData> out) {
  for (SettingData &data : out) {
    data = SettingData{};
  }
}

}  // namespace tandril::platform
