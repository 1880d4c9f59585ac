#include "cups/settings_file.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/posix/settings/registry_reader.h"

namespace tandril::cups {

std::string SettingsFilePath(std::string &problem) {
  const std::string path = posix::RegistryPath();
  problem.clear();
  // A missing file is not reported; one this user cannot reach or read is.
  if (access(path.c_str(), R_OK) != 0 && errno != ENOENT) {
    problem = std::strerror(errno);
  }
  return path;
}

}  // namespace tandril::cups
