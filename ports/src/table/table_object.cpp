#include "table/table_object.h"

#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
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
constexpr const char *kPrinterUser = "lp";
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

// The printing system's user and group, where they exist.
bool PrinterIds(uid_t &user, gid_t &groupId) {
  passwd entry{};
  passwd *found = nullptr;
  char buffer[kGroupBufferSize];
  if (getpwnam_r(kPrinterUser, &entry, buffer, sizeof buffer, &found) != 0 || found == nullptr) {
    return false;
  }
  user = found->pw_uid;
  group groupEntry{};
  group *groupFound = nullptr;
  if (getgrnam_r(kPrinterGroup, &groupEntry, buffer, sizeof buffer, &groupFound) != 0 ||
      groupFound == nullptr) {
    return false;
  }
  groupId = groupFound->gr_gid;
  return true;
}

// An object user lp made (a print job that ran before any root process) that nobody beyond
// lp and group lp can have opened for writing: no write for others, and none for a group
// other than lp. lp's processes run in group lp, which may write root's object as well, so
// such an object is trusted as root's is.
bool PrinterUsersObject(const struct stat &info) {
  uid_t user = 0;
  gid_t groupId = 0;
  return info.st_uid != 0 && PrinterIds(user, groupId) && info.st_uid == user &&
         (info.st_mode & S_IWOTH) == 0 && (info.st_gid == groupId || (info.st_mode & S_IWGRP) == 0);
}

// Whoever owns the object can resize it and rewrite its mode, so only root's object, our own,
// or user lp's (as above) is trusted with our slots: another user's may be a squatter's, made
// first.
bool OwnerTrusted(const struct stat &info) {
  return info.st_uid == 0 || info.st_uid == geteuid() || PrinterUsersObject(info);
}

// Root (with the right to change owners: the shipped service has none) makes such an object
// of lp's its own, so that lp can no longer change its mode either.
void TakeOverPrinterUsersObject(int fd, struct stat &info) {
  gid_t groupId = 0;
  uid_t user = 0;
  if (geteuid() != 0 || !PrinterUsersObject(info) || !PrinterIds(user, groupId)) {
    return;
  }
  if (fchown(fd, 0, groupId) == 0 && fchmod(fd, kSharedTableMode) == 0) {
    (void)fstat(fd, &info);
  }
}

// The checks of an opened object that make it ours to use (see OpenTableObject).
bool UsableObject(int fd, bool writable) {
  struct stat info {};
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    return false;
  }
  TakeOverPrinterUsersObject(fd, info);
  if (!OwnerTrusted(info)) {
    return false;
  }
  // Anyone may have written a world-writable one: ours is mended, another's is refused.
  return (info.st_mode & S_IWOTH) == 0 ||
         (writable && info.st_uid == geteuid() && fchmod(fd, kSharedTableMode) == 0);
}

}  // namespace

UniqueFd OpenTableObject(const std::string &name) {
  UniqueFd fd(shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, kSharedTableMode));
  if (fd.valid()) {
    SetCreatorPermissions(fd.get());
  } else if (errno == EEXIST) {
    fd.reset(shm_open(name.c_str(), O_RDWR | O_CLOEXEC, 0));
  }
  if (!fd.valid() || !UsableObject(fd.get(), true)) {
    return {};
  }
  return fd;
}

UniqueFd OpenExistingTableObject(const std::string &name, bool writable) {
  UniqueFd fd(shm_open(name.c_str(), (writable ? O_RDWR : O_RDONLY) | O_NONBLOCK | O_CLOEXEC, 0));
  if (!fd.valid() || !UsableObject(fd.get(), writable)) {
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
