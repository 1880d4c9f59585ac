/*
 * Works out where a user's own database would lie and builds a note, given once, on how to copy it
 * into the current one. The path comes from the environment, or failing that from the password
 * database. A marker file beside the old database remembers that the note was given, and creating
 * it comes before the text is built.
 */
#include "common/legacy_database.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "common/escape.h"

namespace tandril::host {
namespace {

constexpr const char *kMarkerSuffix = ".noticed";

const char *NonEmptyEnv(const char *name) {
  const char *value = std::getenv(name);
  return value != nullptr && value[0] != '\0' ? value : nullptr;
}

bool Exists(const std::string &path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0;
}

}  // namespace

std::string LegacyDatabasePath() {
  const char *state = NonEmptyEnv("XDG_STATE_HOME");
  // A relative XDG_STATE_HOME is passed over and the home directory is used instead.
  if (state != nullptr && state[0] == '/') {
    return std::string(state) + "/tandril/peripherals.db";
  }
  std::string home;
  if (const char *fromEnv = NonEmptyEnv("HOME")) {
    home = fromEnv;
  } else {
    passwd pw{};
    passwd *found = nullptr;
    char buffer[4096];
    // When the lookup fails or the entry does not fit the buffer, home stays empty and so does the
    // returned path, which LegacyDatabaseNotice takes as nothing to tell.
    if (getpwuid_r(getuid(), &pw, buffer, sizeof buffer, &found) == 0 && found != nullptr &&
        found->pw_dir != nullptr) {
      home = found->pw_dir;
    }
  }
  return home.empty() ? std::string() : home + "/.local/state/tandril/peripherals.db";
}

std::string LegacyDatabaseNotice(const std::string &legacy, const std::string &current) {
  if (legacy.empty() || legacy == current || !Exists(legacy) || Exists(legacy + kMarkerSuffix)) {
    return {};
  }
  // Said once: a note that cannot be remembered is not said at all, rather than at every run.
  const int marker =
      open((legacy + kMarkerSuffix).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  // O_EXCL fails the open when the marker is already there, so of two runs at the same moment just
  // one gives the note.
  if (marker < 0) {
    return {};
  }
  close(marker);
  const std::string from = EscapeText(legacy);
  const std::string to = EscapeText(current);
  return "note: " + from +
         " (the database of earlier versions) is no longer used; this host's is " + to +
         ". To bring its peripherals in: tandril db copy " + from + " " + to;
}

}  // namespace tandril::host
