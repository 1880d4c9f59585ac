#include "ports/registry_reader.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>

#include "base/module_settings.h"
#include "base/unique_fd.h"
#include "ports/errno_map.h"
#include "ports/registry_file.h"

namespace tandril::posix {

std::string RegistryPath() {
  const char *path = secure_getenv("TANDRIL_REGISTRY");
  return path != nullptr && path[0] != '\0' ? path : kDefaultRegistryPath;
}

namespace {

// The last file read and what identified it. Every port open consults the port map, so an
// unchanged file costs one stat() instead of an open, a read and a parse.
struct Snapshot {
  bool valid = false;
  std::string path;
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  timespec modified{};
  timespec changed{};
  std::string text;
};

std::mutex g_snapshotMutex;
Snapshot g_snapshot;

// File times come from the kernel's coarse clock, which moves in steps of a jiffy (10 ms at
// the slowest). A file written within one step of our read could change again without its
// times moving, so only a file whose times are well behind the clock is kept.
constexpr std::int64_t kSettledNs = 100'000'000;

bool SameTime(const timespec &a, const timespec &b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

bool Matches(const Snapshot &snapshot, const std::string &path, const struct stat &info) {
  return snapshot.valid && snapshot.path == path && snapshot.device == info.st_dev &&
         snapshot.inode == info.st_ino && snapshot.size == info.st_size &&
         SameTime(snapshot.modified, info.st_mtim) && SameTime(snapshot.changed, info.st_ctim);
}

std::int64_t Ns(const timespec &t) {
  return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

bool Settled(const struct stat &info) {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return Ns(info.st_mtim) + kSettledNs < Ns(now) && Ns(info.st_ctim) + kSettledNs < Ns(now);
}

RegistryRead Unusable(RegistryProblem problem, int error = 0) {
  return {RegistryFile::kUnusable, problem, error};
}

// `info` is the opened file's; its size is -1 afterwards when the file shrank while it was
// read (what was there counts, once, but must not be kept as the file's text).
RegistryRead ReadAll(const std::string &path, std::string &text, struct stat &info) {
  text.clear();
  // Non-blocking so a FIFO planted under the name cannot hang the caller at open.
  UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!fd.valid()) {
    if (errno == ENOENT || errno == ENOTDIR) {
      return {RegistryFile::kMissing, RegistryProblem::kNone, 0};
    }
    return Unusable(RegistryProblem::kUnreadable, errno);
  }
  if (fstat(fd.get(), &info) != 0) {
    return Unusable(RegistryProblem::kUnreadable, errno);
  }
  if (!S_ISREG(info.st_mode)) {
    return Unusable(RegistryProblem::kNotRegular);
  }
  if (info.st_size < 0 || static_cast<std::uint64_t>(info.st_size) > kRegistryFileMaxBytes) {
    return Unusable(RegistryProblem::kTooLarge);
  }
  text.assign(static_cast<std::size_t>(info.st_size), '\0');
  std::size_t got = 0;
  while (got < text.size()) {
    const ssize_t n = read(fd.get(), text.data() + got, text.size() - got);
    if (n < 0 && TransferFailure(errno) == IoErrno::kRetry) {
      continue;
    }
    if (n < 0) {
      const int error = errno;
      text.clear();
      return Unusable(RegistryProblem::kUnreadable, error);
    }
    if (n == 0) {
      info.st_size = -1;
      break;
    }
    got += static_cast<std::size_t>(n);
  }
  text.resize(got);
  return {RegistryFile::kRead, RegistryProblem::kNone, 0};
}

RegistryFile ReadOrReuse(std::string &text) {
  const std::string path = RegistryPath();
  struct stat info {};
  std::lock_guard lock(g_snapshotMutex);
  if (stat(path.c_str(), &info) == 0 && Matches(g_snapshot, path, info)) {
    text = g_snapshot.text;
    return RegistryFile::kRead;
  }
  g_snapshot.valid = false;
  const RegistryFile read = ReadAll(path, text, info).file;
  if (read == RegistryFile::kRead && info.st_size >= 0 && Settled(info)) {
    g_snapshot = Snapshot{true,         path,         info.st_dev,  info.st_ino,
                          info.st_size, info.st_mtim, info.st_ctim, text};
  }
  return read;
}

}  // namespace

RegistryRead ReadRegistryFileAt(const std::string &path, std::string &text) {
  try {
    struct stat info {};
    return ReadAll(path, text, info);
  } catch (...) {
    text.clear();
    return Unusable(RegistryProblem::kUnreadable, ENOMEM);
  }
}

RegistryFile ReadRegistryText(std::string &text) {
  text.clear();
  try {
    return ReadOrReuse(text);
  } catch (...) {
    // Out of memory: the file's values are unknown.
    text.clear();
    return RegistryFile::kUnusable;
  }
}

std::string MachineKeyPath(std::string_view key) {
  std::string path(kMachineRoot);
  path += '\\';
  path.append(key);
  return path;
}

bool FindMachineValue(std::string_view text, std::string_view key, std::string_view valueName,
                      std::vector<std::uint8_t> &data, RegistryDataForm *form) {
  return FindRegistryValue(text, MachineKeyPath(key), valueName, data, form);
}

SettingData MachineSetting(std::string_view text, std::string_view key,
                           std::string_view valueName) {
  SettingData result;
  try {
    std::vector<std::uint8_t> data;
    if (!FindMachineValue(text, key, valueName, data)) {
      return result;
    }
    result.found = true;
    result.size = static_cast<std::uint32_t>(std::min<std::size_t>(data.size(), UINT32_MAX));
    std::copy_n(data.begin(), std::min(data.size(), result.head.size()), result.head.begin());
  } catch (...) {
    result = SettingData{};  // out of memory: not found, so a switch stays off
  }
  return result;
}

}  // namespace tandril::posix
