#include "cli/registry_config.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/unique_fd.h"

namespace tandril::cli {
namespace {

// A settings file this large is not one; refuse rather than read without end.
constexpr off_t kMaxRegistryBytes = 16 * 1024 * 1024;
constexpr mode_t kNewFileMode = 0644;
constexpr mode_t kNewDirectoryMode = 0755;

std::string Why(int error) {
  return std::strerror(error);
}

std::string DirectoryOf(const std::string &path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) {
    return ".";
  }
  return slash == 0 ? "/" : path.substr(0, slash);
}

bool MakeDirectories(const std::string &dir, std::string &error) {
  struct stat info {};
  if (::stat(dir.c_str(), &info) == 0) {
    if (!S_ISDIR(info.st_mode)) {
      error = dir + " is not a directory";
      return false;
    }
    return true;
  }
  if (errno != ENOENT) {
    error = "cannot reach " + dir + ": " + Why(errno);
    return false;
  }
  const std::string parent = DirectoryOf(dir);
  if (parent != dir && !MakeDirectories(parent, error)) {
    return false;
  }
  if (::mkdir(dir.c_str(), kNewDirectoryMode) != 0 && errno != EEXIST) {
    error = "cannot create " + dir + ": " + Why(errno);
    return false;
  }
  return true;
}

bool WriteAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return false;
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// The file a path finally names: a symbolic link is replaced by its target.
std::string ResolveTarget(const std::string &path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) {
    char resolved[PATH_MAX];
    if (::realpath(path.c_str(), resolved) != nullptr) {
      return resolved;
    }
  }
  return path;
}

}  // namespace

std::string RegistryPath() {
  const char *path = std::getenv("TANDRIL_REGISTRY");
  return path != nullptr && *path != '\0' ? std::string(path) : std::string(kDefaultRegistryPath);
}

bool ReadRegistryFile(const std::string &path, RegistryFile &file, std::string &error) {
  file = RegistryFile{};
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
  if (fd.get() < 0) {
    if (errno == ENOENT) {
      return true;
    }
    error = "cannot read the registry file " + path + ": " + Why(errno);
    return false;
  }
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) {
    error = "cannot read the registry file " + path + ": " + Why(errno);
    return false;
  }
  if (!S_ISREG(info.st_mode)) {
    error = "the registry file " + path + " is not a regular file";
    return false;
  }
  if (info.st_size > kMaxRegistryBytes) {
    error = "the registry file " + path + " is too large to be a settings file";
    return false;
  }
  std::vector<char> buffer(64 * 1024);
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      error = "cannot read the registry file " + path + ": " + Why(errno);
      return false;
    }
    if (n == 0) {
      break;
    }
    file.text.append(buffer.data(), static_cast<std::size_t>(n));
    if (file.text.size() > static_cast<std::size_t>(kMaxRegistryBytes)) {
      error = "the registry file " + path + " is too large to be a settings file";
      return false;
    }
  }
  file.exists = true;
  return true;
}

bool WriteRegistryFile(const std::string &givenPath, std::string_view text, std::string &error) {
  const std::string path = ResolveTarget(givenPath);
  const std::string dir = DirectoryOf(path);
  if (!MakeDirectories(dir, error)) {
    return false;
  }
  struct stat old {};
  const bool existed = ::stat(path.c_str(), &old) == 0;
  std::string temp = path + ".XXXXXX";
  UniqueFd fd(::mkostemp(temp.data(), O_CLOEXEC));
  if (fd.get() < 0) {
    error = "cannot create a temporary file in " + dir + ": " + Why(errno);
    return false;
  }
  auto fail = [&](std::string what) {
    const int saved = errno;
    ::unlink(temp.c_str());
    error = what + ": " + Why(saved);
    return false;
  };
  if (!WriteAll(fd.get(), text)) {
    return fail("cannot write " + temp);
  }
  if (::fchmod(fd.get(), existed ? (old.st_mode & 07777) : kNewFileMode) != 0) {
    return fail("cannot set the mode of " + temp);
  }
  if (existed && (old.st_uid != ::geteuid() || old.st_gid != ::getegid())) {
    // Keeping the owner needs privileges; without them the file becomes ours, as any
    // editor that saves by renaming would leave it.
    (void)::fchown(fd.get(), old.st_uid, old.st_gid);
  }
  if (::fsync(fd.get()) != 0) {
    return fail("cannot flush " + temp);
  }
  if (fd.close() != 0) {
    return fail("cannot write " + temp);
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    return fail("cannot replace " + path);
  }
  // The rename itself lasts only once the directory is on disk too.
  UniqueFd dirFd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dirFd.get() >= 0) {
    (void)::fsync(dirFd.get());
  }
  return true;
}

bool SwitchIsOn(std::span<const std::uint8_t> data) {
  if (data.size() > 4) {
    return false;
  }
  std::uint32_t number = 0;
  for (std::size_t i = 0; i < data.size(); ++i) {
    number |= static_cast<std::uint32_t>(data[i]) << (8 * i);
  }
  return number == 1;
}

}  // namespace tandril::cli
