#include "table/table_object.h"

#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "ports/shared_table.h"
#include "time/deadline.h"

namespace tandril::posix {
namespace {

constexpr long kLockStepNs = 1'000'000;
constexpr const char *kPrinterGroup = "lp";
constexpr std::size_t kGroupBufferSize = 4096;

// A fresh object: 0660 whatever the umask, and the printer group where we may set it.
void SetCreatorPermissions(int fd) {
  group entry{};
  group *found = nullptr;
  char buffer[kGroupBufferSize];
  if (getgrnam_r(kPrinterGroup, &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr) {
    // Not a member: the group stays ours. (The fortified headers' unused-result warning
    // is not quieted by a cast to void.)
    if (fchown(fd, static_cast<uid_t>(-1), found->gr_gid) != 0) {
    }
  }
  (void)fchmod(fd, kSharedTableMode);
}

// Whoever owns the object can resize it and rewrite its mode, so only root's object or our
// own is trusted with our slots: another user's one may be a squatter's, made first.
bool OwnerTrusted(const struct stat &info) {
  return info.st_uid == 0 || info.st_uid == geteuid();
}

}  // namespace

UniqueFd OpenTableObject(const std::string &name) {
  UniqueFd fd(shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, kSharedTableMode));
  if (fd.valid()) {
    SetCreatorPermissions(fd.get());
  } else if (errno == EEXIST) {
    fd.reset(shm_open(name.c_str(), O_RDWR | O_CLOEXEC, 0));
  }
  if (!fd.valid()) {
    return {};
  }
  struct stat info {};
  if (fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) || !OwnerTrusted(info)) {
    return {};
  }
  if ((info.st_mode & S_IWOTH) != 0 &&
      (info.st_uid != geteuid() || fchmod(fd.get(), kSharedTableMode) != 0)) {
    return {};
  }
  return fd;
}

bool LockTableObject(int fd, unsigned waitMs) {
  const Deadline deadline = DeadlineAfter(waitMs);
  for (;;) {
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
      return true;
    }
    if (errno != EINTR && errno != EWOULDBLOCK) {
      return false;
    }
    if (Expired(deadline)) {
      return false;
    }
    const timespec step{0, kLockStepNs};
    nanosleep(&step, nullptr);
  }
}

void UnlockTableObject(int fd) {
  flock(fd, LOCK_UN);
}

bool ReadTableBytes(int fd, void *to, std::size_t size, std::size_t offset) {
  ssize_t got = 0;
  do {
    got = pread(fd, to, size, static_cast<off_t>(offset));
  } while (got < 0 && errno == EINTR);
  return got >= 0 && static_cast<std::size_t>(got) == size;
}

bool WriteTableBytes(int fd, const void *from, std::size_t size, std::size_t offset) {
  ssize_t put = 0;
  do {
    put = pwrite(fd, from, size, static_cast<off_t>(offset));
  } while (put < 0 && errno == EINTR);
  return put >= 0 && static_cast<std::size_t>(put) == size;
}

}  // namespace tandril::posix
