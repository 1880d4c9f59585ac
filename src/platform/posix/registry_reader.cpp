/*
 * Loads the registry file whole, then looks up values below HKEY_LOCAL_MACHINE in the loaded text.
 * ReadRegistryText tells a file that is absent from one that cannot be used, so a caller can fall
 * back to defaults in the first case and refuse in the second. FindMachineValue works on the text
 * alone and touches no file.
 */
#include "platform/posix/registry_reader.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/posix/errno_map.h"
#include "platform/posix/registry_file.h"
#include "platform/posix/unique_fd.h"

namespace tandril::posix {

std::string RegistryPath() {
  // secure_getenv gives null in a set-user-ID process, so the variable cannot redirect the path
  // there.
  const char *path = secure_getenv("TANDRIL_REGISTRY");
  return path != nullptr && path[0] != '\0' ? path : kDefaultRegistryPath;
}

namespace {

RegistryFile ReadAll(const std::string &path, std::string &text) {
  // Non-blocking so a FIFO planted under the name cannot hang the caller at open.
  UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!fd.valid()) {
    // ENOTDIR means a parent in the path is not a directory, so no such file can exist either.
    return errno == ENOENT || errno == ENOTDIR ? RegistryFile::kMissing : RegistryFile::kUnusable;
  }
  struct stat info {};
  // These checks look at the open descriptor, not the name, so they describe the very file that is
  // read, and the size limit holds before memory is allocated.
  if (fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size < 0 ||
      static_cast<std::uint64_t>(info.st_size) > kRegistryFileMaxBytes) {
    return RegistryFile::kUnusable;
  }
  // The size is fixed here; bytes appended to the file after fstat are not read.
  text.assign(static_cast<std::size_t>(info.st_size), '\0');
  std::size_t got = 0;
  while (got < text.size()) {
    const ssize_t n = read(fd.get(), text.data() + got, text.size() - got);
    if (n < 0 && TransferFailure(errno) == IoErrno::kRetry) {
      continue;
    }
    if (n < 0) {
      return RegistryFile::kUnusable;
    }
    if (n == 0) {
      break;  // the file shrank while we read it: what is there counts
    }
    got += static_cast<std::size_t>(n);
  }
  text.resize(got);
  return RegistryFile::kRead;
}

}  // namespace

RegistryFile ReadRegistryText(std::string &text) {
  text.clear();
  try {
    return ReadAll(RegistryPath(), text);
  } catch (...) {
    // Out of memory: the file's values are unknown.
    text.clear();
    return RegistryFile::kUnusable;
  }
}

bool FindMachineValue(std::string_view text, std::string_view key, std::string_view valueName,
                      std::vector<std::uint8_t> &data) {
  std::string path = "HKEY_LOCAL_MACHINE\\";
  path.append(key);
  return FindRegistryValue(text, path, valueName, data);
}

}  // namespace tandril::posix
