// The settings file as the backend names it when it cannot be read.
#pragma once

#include <string>

namespace tandril::cups {

struct SettingsFile {
  std::string path;     // the settings file the module reads
  std::string problem;  // set when it exists but this user cannot read it (the module then
                        // sees every switch off and no port mapping)
};

[[nodiscard]] SettingsFile LookAtSettingsFile();

}  // namespace tandril::cups
