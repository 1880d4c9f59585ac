// Where the database file lives, and making the directories above it.
#pragma once

#include <cstdint>
#include <span>

namespace tandril::peridb {

inline constexpr uint32_t kPathSize = 4096;

// Writes the default database path into out: $TANDRIL_DB, else
// $XDG_STATE_HOME/tandril/peripherals.db, else <home>/.local/state/tandril/peripherals.db
// (home from $HOME, else the password database). Returns DB_OK, or DB_ERROR_OPEN with the
// reason recorded when there is no place or the path does not fit.
[[nodiscard]] int DefaultPath(std::span<char> out);

// Creates every missing directory above path, each with mode 0700 (less the umask).
// Directories that exist are left as they are. Returns DB_OK or DB_ERROR_OPEN.
[[nodiscard]] int MakeParentDirectories(const char *path);

}  // namespace tandril::peridb
