// The settings file as the backend names it when it cannot be read.
#pragma once

#include <string>

namespace tandril::cups {

// The settings file the module reads; `problem` is set when it exists but this user cannot
// read it (the module then sees every switch off and no port mapping).
[[nodiscard]] std::string SettingsFilePath(std::string &problem);

}  // namespace tandril::cups
