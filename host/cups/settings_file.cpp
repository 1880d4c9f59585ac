#include "cups/settings_file.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/posix/settings/registry_reader.h"

namespace tandril::cups {

SettingsFile LookAtSettingsFile() {
  SettingsFile file{posix::RegistryPath(), {}};
  // A missing file is not reported; one this user cannot reach or read is.
  if (access(file.path.c_str(), R_OK) != 0 && errno != ENOENT) {
    file.problem = std::strerror(errno);
  }
  return file;
}

}  // namespace tandril::cups
