#include "cli/registry_config.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <time.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>

#include "base/unique_fd.h"
#include "common/whole_file.h"

namespace tandril::cli {
namespace {

constexpr mode_t kNewFileMode = 0644;
constexpr mode_t kLockFileMode = 0600;
constexpr long kLockStepNs = 10'000'000;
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

bool ReadRegistry(const std::string &path, RegistryContent &content, std::string &error) {
  content = RegistryContent{};
  const posix::RegistryRead read = posix::ReadRegistryFileAt(path, content.text);
  content.file = read.file;
  switch (read.problem) {
    case posix::RegistryProblem::kNone:
      return true;
    case posix::RegistryProblem::kNotRegular:
      error = "the registry file " + path + " is not a regular file";
      break;
    case posix::RegistryProblem::kTooLarge:
      error = "the registry file " + path + " is larger than " +
              std::to_string(posix::kRegistryFileMaxBytes >> 20) +
              " MiB, the most the module reads";
      break;
    case posix::RegistryProblem::kUnreadable:
      error = "cannot read the registry file " + path + ": " + Why(read.error);
      break;
  }
  error += " (the module reads no setting from it: every switch off, no port opened)";
  return false;
}

bool EditRegistryFile(const std::string &givenPath, const RegistryEdit &edit, std::string &error) {
  const std::string path = ResolveTarget(givenPath);
  if (!MakeDirectories(DirectoryOf(path), error)) {
    return false;
  }
  const std::string lockPath = path + ".lock";
  // Never through a link, never blocking on a FIFO planted under the name; 0600, so only
  // those who may edit can hold it.
  UniqueFd lock(::open(lockPath.c_str(),
                       O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC,
                       kLockFileMode));
  if (lock.get() < 0) {
    error = "cannot open the lock file " + lockPath + ": " + Why(errno);
    return false;
  }
  struct stat info {};
  if (::fstat(lock.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
    error = "the lock file " + lockPath + " is not a regular file";
    return false;
  }
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(kEditLockWaitMs);
  while (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK && errno != EINTR) {
      error = "cannot lock " + lockPath + ": " + Why(errno);
      return false;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      error = "another edit of " + path + " has held " + lockPath + " for over " +
              std::to_string(kEditLockWaitMs / 1000) + " s; nothing was changed";
      return false;
    }
    const timespec step{0, kLockStepNs};
    ::nanosleep(&step, nullptr);
  }
  // Read under the lock: an edit that finished while we waited is in the text we change.
  RegistryContent content;
  std::string next;
  if (!ReadRegistry(path, content, error) || !edit(content.text, next, error)) {
    return false;
  }
  return WriteRegistryFile(path, next, error);
}

bool WriteRegistryFile(const std::string &givenPath, std::string_view text, std::string &error) {
  const std::string path = ResolveTarget(givenPath);
  if (text.size() > posix::kRegistryFileMaxBytes) {
    error = "the registry file " + path + " would grow past " +
            std::to_string(posix::kRegistryFileMaxBytes >> 20) +
            " MiB, the most the module reads; nothing was changed";
    return false;
  }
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
  if (!host::WriteAll(fd.get(), text)) {
    return fail("cannot write " + temp);
  }
  if (::fchmod(fd.get(), existed ? (old.st_mode & 07777) : kNewFileMode) != 0) {
    return fail("cannot set the mode of " + temp);
  }
  if (existed && (old.st_uid != ::geteuid() || old.st_gid != ::getegid())) {
    // Keeping the owner needs privileges; without them the file becomes ours, as any
    // editor that saves by renaming would leave it. (A cast to void does not quiet the
    // fortified headers' unused-result warning.)
    if (::fchown(fd.get(), old.st_uid, old.st_gid) != 0) {
      // not fatal: see above
    }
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

}  // namespace tandril::cli
