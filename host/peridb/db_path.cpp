#include "db_path.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "db_error.h"
#include "tandril/peridb_host.h"

namespace tandril::peridb {
namespace {

constexpr mode_t kDirectoryMode = 0700;

// Joins base and suffix into out; false when it does not fit.
bool Join(std::span<char> out, const char *base, const char *suffix) {
  int n = std::snprintf(out.data(), out.size(), "%s%s", base, suffix);
  return n >= 0 && static_cast<size_t>(n) < out.size();
}

int TooLong() {
  return Fail(DB_ERROR_OPEN, "the database path is longer than %u bytes", kPathSize - 1);
}

}  // namespace

const char *NonEmptyEnv(const char *name) {
  // A set-user-ID or set-group-ID host must not take its database or its name from whoever
  // started it.
  const char *value = secure_getenv(name);
  return value != nullptr && value[0] != '\0' ? value : nullptr;
}

int DefaultFolder(std::span<char> out) {
  // A relative XDG_STATE_HOME is invalid and ignored, as the base directory rules say.
  const char *state = NonEmptyEnv("XDG_STATE_HOME");
  if (state != nullptr && state[0] == '/') {
    return Join(out, state, "/tandril") ? DB_OK : TooLong();
  }
  const char *home = NonEmptyEnv("HOME");
  char pwBuffer[4096];
  if (home == nullptr) {
    passwd pw{};
    passwd *found = nullptr;
    if (getpwuid_r(getuid(), &pw, pwBuffer, sizeof pwBuffer, &found) == 0 && found != nullptr &&
        found->pw_dir != nullptr && found->pw_dir[0] != '\0') {
      home = found->pw_dir;
    }
  }
  if (home == nullptr) {
    return Fail(DB_ERROR_OPEN, "no place for the database: set TANDRIL_DB or HOME");
  }
  return Join(out, home, "/.local/state/tandril") ? DB_OK : TooLong();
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
    if (mkdir(prefix, kDirectoryMode) != 0) {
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

int LookAtDatabaseFile(const char *path, bool *exists, FileIdentity *identity) {
  struct stat st {};
  *exists = false;
  if (stat(path, &st) != 0) {
    if (errno == ENOENT) {
      return DB_OK;
    }
    return Fail(DB_ERROR_OPEN, "cannot open %s: %s", path, std::strerror(errno));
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
  return stat(path, &st) == 0 && S_ISREG(st.st_mode) &&
         FileIdentity{st.st_dev, st.st_ino} == identity;
}

}  // namespace tandril::peridb
