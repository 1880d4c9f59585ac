// The settings file, looked at as the module reads it, to name what keeps the module from
// reading it.
#pragma once

#include <string>

namespace tandril::cups {

struct SettingsFile {
  std::string path;         // the settings file the module reads
  std::string problem;      // set when it is there but cannot be used (the module then sees
                            // every switch off and no port mapping, so no port opens)
  bool permission = false;  // the problem is that this user may not read it
};

[[nodiscard]] SettingsFile LookAtSettingsFile();

// The error line for a file with a problem: its path, why, and for a permission problem the
// user the backend runs as and what would let it read the file.
[[nodiscard]] std::string SettingsFileFailure(const SettingsFile &file);

}  // namespace tandril::cups
