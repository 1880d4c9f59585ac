/*
 * Reads the settings file once through the module's own reader, drops the text and keeps only why
 * the reading failed. The result carries a phrase and a permission flag, from which the second
 * function builds the error line. An empty phrase means there is nothing to report, so callers
 * check it before asking for that line.
 */
#include "cups/settings_file.h"

#include <cerrno>
#include <cstring>

#include "cups/messages.h"
#include "ports/registry_reader.h"

namespace tandril::cups {

SettingsFile LookAtSettingsFile() {
  SettingsFile file{posix::RegistryPath(), {}};
  std::string text;
  // Read as the module reads it; a missing file is no problem (every value is absent).
  const posix::RegistryRead read = posix::ReadRegistryFileAt(file.path, text);
  switch (read.problem) {
    case posix::RegistryProblem::kNone:
      break;
    case posix::RegistryProblem::kNotRegular:
      file.problem = "not a regular file";
      break;
    case posix::RegistryProblem::kTooLarge:
      // Shifting by 20 turns bytes into whole MiB: 4194304 would show as 4.
      file.problem = "larger than " + std::to_string(posix::kRegistryFileMaxBytes >> 20) + " MiB";
      break;
    case posix::RegistryProblem::kUnreadable:
      file.problem = std::strerror(read.error);
      // Other errors, such as EIO, keep their text but get no advice about access.
      file.permission = read.error == EACCES || read.error == EPERM;
      break;
  }
  return file;
}

std::string SettingsFileFailure(const SettingsFile &file) {
  std::string line = "cannot read the settings file " + file.path + ": " + file.problem;
  if (file.permission) {
    line += " (the backend runs as " + RunningAs() +
            ": let it read the file and enter every directory above it, or install the "
            "backend mode 0700 to run it as root)";
  }
  return line;
}

}  // namespace tandril::cups
