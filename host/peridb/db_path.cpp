#include "db_path.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "db_error.h"
#include "tandril/peridb_host.h"

namespace tandril::peridb {
namespace {

constexpr mode_t kDirectoryMode = 0700;
// Sticky as well: a member of the group may not remove or rename the files others made
// there (root's database put aside for a link of the member's making).
constexpr mode_t kSharedFolderMode = 03775;
constexpr mode_t kSharedFileMode = 0660;

// Joins base and suffix into out; false when it does not fit.
bool Join(std::span<char> out, const char *base, const char *suffix) {
  int n = std::snprintf(out.data(), out.size(), "%s%s", base, suffix);
  return n >= 0 && static_cast<size_t>(n) < out.size();
}

int TooLong() {
  return Fail(DB_ERROR_OPEN, "the database path is longer than %u bytes", kPathSize - 1);
}

// The group the system folder is handed to; none (-1) when the host has no such group.
uid_t SharedUser() {
  passwd entry{};
  passwd *found = nullptr;
  char buffer[4096];
  if (getpwnam_r(DB_SYSTEM_GROUP, &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr) {
    return found->pw_uid;
  }
  return static_cast<uid_t>(-1);
}

// The folder part of path ("/" for a file at the top, "." for a bare name).
void FolderOf(const char *path, std::span<char> out) {
  const char *slash = std::strrchr(path, '/');
  if (slash == nullptr) {
    (void)Join(out, ".", "");
    return;
  }
  const size_t length = slash == path ? 1 : static_cast<size_t>(slash - path);
  const size_t kept = length < out.size() ? length : out.size() - 1;
  std::memcpy(out.data(), path, kept);
  out[kept] = '\0';
}

// Whether uid may own a database file in a shared folder of that owner.
bool MayOwnShared(uid_t uid, uid_t folderOwner) {
  return uid == 0 || uid == SharedUser() || uid == folderOwner;
}

gid_t SharedGroup() {
  group entry{};
  group *found = nullptr;
  char buffer[4096];
  if (getgrnam_r(DB_SYSTEM_GROUP, &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr) {
    return found->gr_gid;
  }
  return static_cast<gid_t>(-1);
}

}  // namespace

const char *NonEmptyEnv(const char *name) {
  // A set-user-ID or set-group-ID host must not take its database or its name from whoever
  // started it.
  const char *value = secure_getenv(name);
  return value != nullptr && value[0] != '\0' ? value : nullptr;
}

const char *SystemFolder() {
  return DB_SYSTEM_FOLDER;
}

int DefaultFolder(std::span<char> out) {
  // Another folder for tests and for hosts set up apart; a set-ID host never takes it from
  // whoever started it (NonEmptyEnv), and a relative one is ignored.
  const char *chosen = NonEmptyEnv("TANDRIL_STATE_DIR");
  if (chosen != nullptr && chosen[0] == '/') {
    return Join(out, chosen, "") ? DB_OK : TooLong();
  }
  return Join(out, SystemFolder(), "") ? DB_OK : TooLong();
}

int DefaultPath(std::span<char> out) {
  if (const char *explicitPath = NonEmptyEnv("TANDRIL_DB")) {
    return Join(out, explicitPath, "") ? DB_OK : TooLong();
  }
  char folder[kPathSize];
  const int code = DefaultFolder(folder);
  if (code != DB_OK) {
    return code;
  }
  return Join(out, folder, "/peripherals.db") ? DB_OK : TooLong();
}

int ReplicaPath(const char *shownLocation, const char *hostId, std::span<char> out) {
  char folder[kPathSize];
  const int code = DefaultFolder(folder);
  if (code != DB_OK) {
    return code;
  }
  // FNV-1a over the location (passwords masked: the same server whatever the login's
  // secret) and the host.
  uint64_t hash = 14695981039346656037ull;
  const auto mix = [&hash](const char *text) {
    for (const char *c = text; *c != '\0'; ++c) {
      hash = (hash ^ static_cast<unsigned char>(*c)) * 1099511628211ull;
    }
    hash = hash * 1099511628211ull;  // the end of the text, so "ab"+"c" is not "a"+"bc"
  };
  mix(shownLocation);
  mix(hostId);
  char name[64];
  std::snprintf(name, sizeof name, "/replica-%016llx.db", static_cast<unsigned long long>(hash));
  return Join(out, folder, name) ? DB_OK : TooLong();
}

void RemoveDatabaseFiles(const char *path) {
  for (const char *suffix : {"", "-wal", "-shm"}) {
    char name[kPathSize];
    if (Join(name, path, suffix)) {
      (void)unlink(name);
    }
  }
}

int MakeSharedFolder(const char *folder, gid_t group) {
  if (mkdir(folder, kDirectoryMode) != 0) {
    return Fail(DB_ERROR_OPEN, "cannot create directory %s: %s", folder, std::strerror(errno));
  }
  // Made private first and opened up only once it has its owners: nobody else can put
  // anything into it meanwhile.
  if (chown(folder, geteuid(), group) != 0 || chmod(folder, kSharedFolderMode) != 0) {
    const int error = errno;
    (void)rmdir(folder);
    return Fail(DB_ERROR_OPEN, "cannot share directory %s with the group %s: %s", folder,
                DB_SYSTEM_GROUP, std::strerror(error));
  }
  return DB_OK;
}

int CreateInSharedFolder(const char *path) {
  const char *slash = std::strrchr(path, '/');
  if (slash == nullptr) {
    return DB_OK;
  }
  const std::string_view folder(path, static_cast<size_t>(slash - path));
  char name[kPathSize];
  if (folder.size() >= sizeof name) {
    return TooLong();
  }
  std::memcpy(name, folder.data(), folder.size());
  name[folder.size()] = '\0';
  struct stat st {};
  if (stat(folder.empty() ? "/" : name, &st) != 0 || (st.st_mode & S_ISGID) == 0) {
    return DB_OK;
  }
  struct stat there {};
  if (lstat(path, &there) != 0 && errno == ENOENT && !MayOwnShared(geteuid(), st.st_uid)) {
    // It would be this user's, and then refused by everyone (CheckDatabaseFile).
    return Fail(DB_ERROR_OPEN,
                "cannot create %s: in a shared folder only root or %s makes the database (run "
                "once as root)",
                path, DB_SYSTEM_GROUP);
  }
  const int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kSharedFileMode);
  if (fd < 0) {
    // Another process made it first, or the folder is not ours to write: the open that
    // follows says which.
    return DB_OK;
  }
  // The umask may have taken the group's write right away.
  const bool shared = fchmod(fd, kSharedFileMode) == 0;
  const int error = errno;
  close(fd);
  if (!shared) {
    return Fail(DB_ERROR_OPEN, "cannot open %s: cannot give it mode 0660: %s", path,
                std::strerror(error));
  }
  return DB_OK;
}

int MakeParentDirectories(const char *path) {
  char prefix[kPathSize];
  size_t length = std::strlen(path);
  if (length >= sizeof prefix) {
    return TooLong();
  }
  std::memcpy(prefix, path, length + 1);
  // Each '/' after the first byte ends one directory of the chain.
  for (size_t i = 1; i < length; ++i) {
    if (prefix[i] != '/' || prefix[i - 1] == '/') {
      continue;
    }
    prefix[i] = '\0';
    if (std::strcmp(prefix, SystemFolder()) == 0 && geteuid() == 0 && access(prefix, F_OK) != 0) {
      if (const int code = MakeSharedFolder(prefix, SharedGroup()); code != DB_OK) {
        return code;
      }
    } else if (mkdir(prefix, kDirectoryMode) != 0) {
      int error = errno;
      struct stat st {};
      // mkdir may say EACCES or EROFS for a directory that exists: only a missing or
      // non-directory component is a failure.
      if (stat(prefix, &st) != 0 || !S_ISDIR(st.st_mode)) {
        return Fail(DB_ERROR_OPEN, "cannot create directory %s: %s", prefix,
                    std::strerror(error == EEXIST ? ENOTDIR : error));
      }
    }
    prefix[i] = '/';
  }
  return DB_OK;
}

int CheckDatabaseFile(const char *path) {
  struct stat st {};
  if (lstat(path, &st) != 0) {
    return errno == ENOENT ? DB_OK
                           : Fail(DB_ERROR_OPEN, "cannot open %s: %s", path, std::strerror(errno));
  }
  if (S_ISLNK(st.st_mode)) {
    return Fail(DB_ERROR_OPEN, "cannot open %s: not a regular file but a symbolic link", path);
  }
  if (!S_ISREG(st.st_mode)) {
    return Fail(DB_ERROR_OPEN, "cannot open %s: not a regular file", path);
  }
  char folder[kPathSize];
  FolderOf(path, folder);
  struct stat shared {};
  if (stat(folder, &shared) != 0 || (shared.st_mode & S_ISGID) == 0) {
    return DB_OK;
  }
  // In a folder the group shares, any member may have made what is there: only a file of
  // root's, lp's or the folder owner's, linked nowhere else, is taken for the database.
  if (st.st_nlink != 1) {
    return Fail(DB_ERROR_OPEN, "cannot open %s: it has another name elsewhere (a hard link)", path);
  }
  if (!MayOwnShared(st.st_uid, shared.st_uid)) {
    return Fail(DB_ERROR_OPEN,
                "cannot open %s: it belongs to user %u, not root or %s; left unchanged (run "
                "once as root to make it anew)",
                path, static_cast<unsigned>(st.st_uid), DB_SYSTEM_GROUP);
  }
  return DB_OK;
}

bool OpenWithoutLinks(const char *path) {
  char folder[kPathSize];
  FolderOf(path, folder);
  struct stat st {};
  if (stat(folder, &st) != 0 || (st.st_mode & S_ISGID) == 0) {
    return false;
  }
  char *resolved = realpath(folder, nullptr);
  const bool direct = resolved != nullptr && std::strcmp(resolved, folder) == 0;
  std::free(resolved);
  return direct;
}

int LookAtDatabaseFile(const char *path, bool *exists, FileIdentity *identity) {
  struct stat st {};
  *exists = false;
  if (lstat(path, &st) != 0) {
    if (errno == ENOENT) {
      return DB_OK;
    }
    return Fail(DB_ERROR_OPEN, "cannot open %s: %s", path, std::strerror(errno));
  }
  if (S_ISLNK(st.st_mode)) {
    return Fail(DB_ERROR_OPEN, "cannot open %s: not a regular file but a symbolic link", path);
  }
  if (!S_ISREG(st.st_mode)) {
    return Fail(DB_ERROR_OPEN, "cannot open %s: not a regular file", path);
  }
  *exists = true;
  *identity = FileIdentity{st.st_dev, st.st_ino};
  return DB_OK;
}

bool StillTheFile(const char *path, const FileIdentity &identity) {
  struct stat st {};
  return lstat(path, &st) == 0 && S_ISREG(st.st_mode) &&
         FileIdentity{st.st_dev, st.st_ino} == identity;
}

}  // namespace tandril::peridb
