// Where the database file lives, and making the directories above it.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <span>

namespace tandril::peridb {

inline constexpr uint32_t kPathSize = 4096;

// The environment variable's value; null when it is unset or empty, or when the process
// runs set-user-ID or set-group-ID (secure_getenv).
[[nodiscard]] const char *NonEmptyEnv(const char *name);

// The folder of the host's one database (DB_SYSTEM_FOLDER), which root's discovery, the
// CUPS backend (user lp) and every member of the group lp share; what else this host keeps
// beside its database goes there too.
[[nodiscard]] const char *SystemFolder();

// Writes the folder of this host's database files into out: the system folder, else (for
// tests, and hosts set up apart) an absolute $TANDRIL_STATE_DIR, which a set-ID host never
// takes. Both the default database and the copies of server rows live there. Returns DB_OK,
// or DB_ERROR_OPEN with the reason recorded when the path does not fit.
[[nodiscard]] int DefaultFolder(std::span<char> out);

// Writes the default database path into out: $TANDRIL_DB, else peripherals.db in the
// default folder (DB_SYSTEM_PATH unless TANDRIL_STATE_DIR says otherwise). DB_OK or
// DB_ERROR_OPEN, as DefaultFolder.
[[nodiscard]] int DefaultPath(std::span<char> out);

// Writes the path of this host's copy of its rows on a server into out: a file in the
// default folder named for the location (as shown, without passwords) and the host, so that
// two servers, or two names of this host, never share one. DB_OK or DB_ERROR_OPEN.
[[nodiscard]] int ReplicaPath(const char *shownLocation, const char *hostId, std::span<char> out);

// Removes a database file and its WAL and shared-memory files, where they are (a link is
// removed itself, never what it names).
void RemoveDatabaseFiles(const char *path);

// Creates every missing directory above path, each with mode 0700 (less the umask); the
// system folder itself, when it is missing and this process runs as root, is made shared
// (MakeSharedFolder with the group lp). Directories that exist are left as they are.
// Returns DB_OK or DB_ERROR_OPEN.
[[nodiscard]] int MakeParentDirectories(const char *path);

// Creates folder as a shared one: mode 3775 whatever the umask, owned by root and `group`
// (set-group-ID, so what is created in it belongs to the group; sticky, so a member cannot
// remove or rename what others made there). Only root may hand it to a
// group it is not in. Returns DB_OK or DB_ERROR_OPEN.
[[nodiscard]] int MakeSharedFolder(const char *folder, gid_t group);

// A database created in a set-group-ID folder is the group's: made here with mode 0660
// whatever the umask (SQLite then gives its WAL and shared-memory files the same mode, and
// as root the same owner). Nothing is done for another folder, or when path exists.
// Returns DB_OK or DB_ERROR_OPEN.
[[nodiscard]] int CreateInSharedFolder(const char *path);

// Which file a path named when it was looked at: a file deleted or replaced under an open
// connection shows as a different identity (or none) at the path.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  bool operator==(const FileIdentity &) const = default;
};

// What is at path, never following a link: DB_OK with *identity set for a regular file, DB_OK with
// *exists false when nothing is there (the file will be created), or DB_ERROR_OPEN with the
// reason recorded for anything else (a device, a FIFO, a directory), which is then never
// opened, so no journal appears beside it. A symbolic link is refused the same way.
[[nodiscard]] int LookAtDatabaseFile(const char *path, bool *exists, FileIdentity *identity);

// Whether the file at path may be opened as a database: DB_OK when nothing is there or it
// is a regular file, not a symbolic link; in a set-group-ID folder (one the group shares,
// as the system folder is) it must also have no other name (hard link) and belong to root,
// to the user lp or to the folder's owner. Else DB_ERROR_OPEN with one line saying why.
[[nodiscard]] int CheckDatabaseFile(const char *path);

// True when path lies in a set-group-ID folder named by its own path (no link on the way
// to it): the open then refuses a link anywhere in the path, so nothing put there between
// the check and the open is followed. Elsewhere a folder may be reached through links.
[[nodiscard]] bool OpenWithoutLinks(const char *path);

// True when path still names the file of that identity.
[[nodiscard]] bool StillTheFile(const char *path, const FileIdentity &identity);

}  // namespace tandril::peridb
