/*
 * Reads the registry file and replaces it whole, with an edit lock around the read, change and
 * write. EditRegistryFile resolves a link, takes the lock, calls ReadRegistry, passes the text to
 * the caller's edit function and gives the result to WriteRegistryFile. The write goes to a
 * temporary file that is renamed over the old one, so each step before the rename can fail and
 * leave the old file in place. Problems come back as one-line host::Error values built by Failed.
 */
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
// Ten million nanoseconds is 10 ms, so the 5000 ms of kEditLockWaitMs allow at most about 500
// attempts.
constexpr long kLockStepNs = 10'000'000;
constexpr mode_t kNewDirectoryMode = 0755;

std::string Why(int error) {
  return std::strerror(error);
}

// "/etc/a/b" gives "/etc/a", "/b" gives "/" and a bare "b" gives ".", so the result always names a
// directory that stat and open can take.
std::string DirectoryOf(const std::string &path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) {
    return ".";
  }
  return slash == 0 ? "/" : path.substr(0, slash);
}

host::Error Failed(std::string line) {
  return host::Error{host::ErrorKind::kFailed, std::move(line)};
}

// Looks at the full path first and climbs only while directories are missing. With just /a
// present, a call for /a/b/c recurses to /a/b and then to /a, which ends the climb; /a/b and
// /a/b/c are then made on the way back.
host::Result<void> MakeDirectories(const std::string &dir) {
  struct stat info {};
  if (::stat(dir.c_str(), &info) == 0) {
    if (!S_ISDIR(info.st_mode)) {
      return Failed(dir + " is not a directory");
    }
    return {};
  }
  if (errno != ENOENT) {
    return Failed("cannot reach " + dir + ": " + Why(errno));
  }
  const std::string parent = DirectoryOf(dir);
  // DirectoryOf returns "/" and "." unchanged, so this comparison is what stops the recursion at
  // the top of a path.
  if (parent != dir) {
    if (host::Result<void> made = MakeDirectories(parent); !made) {
      return made;
    }
  }
  // EEXIST is accepted because another process may have made the directory since the stat above.
  if (::mkdir(dir.c_str(), kNewDirectoryMode) != 0 && errno != EEXIST) {
    return Failed("cannot create " + dir + ": " + Why(errno));
  }
  return {};
}

// The file a path finally names: a symbolic link is replaced by its target.
std::string ResolveTarget(const std::string &path) {
  // Uses lstat because stat would follow the link and never report one. Without this step, the
  // rename in WriteRegistryFile would put the new file in place of the link itself.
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

host::Result<RegistryContent> ReadRegistry(const std::string &path) {
  RegistryContent content;
  const posix::RegistryRead read = posix::ReadRegistryFileAt(path, content.text);
  content.file = read.file;
  std::string error;
  switch (read.problem) {
    case posix::RegistryProblem::kNone:
      return content;
    case posix::RegistryProblem::kNotRegular:
      error = "the registry file " + path + " is not a regular file";
      break;
    case posix::RegistryProblem::kTooLarge:
      // Shifting right by 20 bits turns bytes into whole MiB.
      error = "the registry file " + path + " is larger than " +
              std::to_string(posix::kRegistryFileMaxBytes >> 20) +
              " MiB, the most the module reads";
      break;
    case posix::RegistryProblem::kUnreadable:
      error = "cannot read the registry file " + path + ": " + Why(read.error);
      break;
  }
  return Failed(error + " (the module reads no setting from it: every switch off, no port opened)");
}

host::Result<void> EditRegistryFile(const std::string &givenPath, const RegistryEdit &edit) {
  // Resolved before the lock name is built, so an edit through a link and one through the real
  // path contend for the same lock file.
  const std::string path = ResolveTarget(givenPath);
  // The lock file sits beside the registry file, so the directory has to exist before the open
  // below.
  if (host::Result<void> made = MakeDirectories(DirectoryOf(path)); !made) {
    return made;
  }
  // The lock needs a file of its own because each replacement puts a new inode under the registry
  // path: a lock on the old inode would not hold back an editor that opens the new one.
  const std::string lockPath = path + ".lock";
  // Never through a link, never blocking on a FIFO planted under the name; 0600, so only
  // those who may edit can hold it.
  UniqueFd lock(::open(lockPath.c_str(),
                       O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC,
                       kLockFileMode));
  if (lock.get() < 0) {
    // Saved at once, since the calls and string building that follow may change errno.
    const int error = errno;
    // The shipped settings are root's: say so rather than leave a bare "Permission denied".
    const bool refused = error == EACCES || error == EPERM || error == EROFS;
    return Failed("cannot open the lock file " + lockPath + ": " + Why(error) +
                  (refused && ::geteuid() != 0
                       ? " (editing these settings takes root: sudo tandril config ..., or "
                         "--registry PATH for a file of your own)"
                       : ""));
  }
  struct stat info {};
  // Checks the descriptor rather than the path, so the answer is about the file that was opened
  // even if the name has since changed.
  if (::fstat(lock.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
    return Failed("the lock file " + lockPath + " is not a regular file");
  }
  // A steady clock, so that setting the system time neither stretches nor cuts the wait.
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(kEditLockWaitMs);
  // flock has no timeout of its own, so a non-blocking attempt is repeated until the deadline. An
  // interrupted call counts as one more failed attempt, and the deadline is checked after an
  // attempt, so at least one is made.
  while (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK && errno != EINTR) {
      return Failed("cannot lock " + lockPath + ": " + Why(errno));
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      return Failed("another edit of " + path + " has held " + lockPath + " for over " +
                    std::to_string(kEditLockWaitMs / 1000) + " s; nothing was changed");
    }
    const timespec step{0, kLockStepNs};
    ::nanosleep(&step, nullptr);
  }
  // Read under the lock: an edit that finished while we waited is in the text we change.
  const host::Result<RegistryContent> content = ReadRegistry(path);
  if (!content) {
    return content.error();
  }
  // Runs with the lock held, so other editors wait for as long as it takes. The lock descriptor
  // stays in scope until WriteRegistryFile has returned.
  const host::Result<std::string> next = edit(content->text);
  if (!next) {
    return next.error();
  }
  return WriteRegistryFile(path, *next);
}

// Takes no lock: of two direct callers the later rename wins, and the other's text is lost. A
// change based on the current text belongs in EditRegistryFile.
host::Result<void> WriteRegistryFile(const std::string &givenPath, std::string_view text) {
  const std::string path = ResolveTarget(givenPath);
  // Checked before anything on disk is touched; a text of exactly the limit still passes.
  if (text.size() > posix::kRegistryFileMaxBytes) {
    return Failed("the registry file " + path + " would grow past " +
                  std::to_string(posix::kRegistryFileMaxBytes >> 20) +
                  " MiB, the most the module reads; nothing was changed");
  }
  const std::string dir = DirectoryOf(path);
  if (host::Result<void> made = MakeDirectories(dir); !made) {
    return made;
  }
  struct stat old {};
  const bool existed = ::stat(path.c_str(), &old) == 0;
  // mkostemp overwrites the six X characters in place, so temp afterwards holds the real name. The
  // same directory keeps the rename within one file system, where it is atomic.
  std::string temp = path + ".XXXXXX";
  UniqueFd fd(::mkostemp(temp.data(), O_CLOEXEC));
  if (fd.get() < 0) {
    return Failed("cannot create a temporary file in " + dir + ": " + Why(errno));
  }
  // For system call failures once the temporary file exists: errno is kept before unlink can
  // overwrite it, so the message gives the first cause.
  auto fail = [&](const std::string &what) -> host::Result<void> {
    const int saved = errno;
    ::unlink(temp.c_str());
    return Failed(what + ": " + Why(saved));
  };
  if (const host::Result<void> written = host::WriteAll(fd.get(), text); !written) {
    ::unlink(temp.c_str());
    return Failed("cannot write " + temp + ": " + written.error().message);
  }
  // mkostemp creates the file with mode 0600, so the wanted mode is set before the rename makes it
  // visible. The mask 07777 drops the file type bits, and fchmod is not subject to the umask.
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
  // The data must be on disk before the rename, or a crash could leave the registry name on an
  // empty or partial file.
  if (::fsync(fd.get()) != 0) {
    return fail("cannot flush " + temp);
  }
  // Some file systems report a failed write only at close, so this is checked while the old file
  // is still in place.
  if (fd.close() != 0) {
    return fail("cannot write " + temp);
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    return fail("cannot replace " + path);
  }
  // The rename itself lasts only once the directory is on disk too.
  UniqueFd dirFd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // The new text is already in place here, so a directory that cannot be opened or flushed is not
  // reported as a failure.
  if (dirFd.get() >= 0) {
    (void)::fsync(dirFd.get());
  }
  return {};
}

}  // namespace tandril::cli
