// The shared table's object itself: opening it with the checks that make it ours to use, its
// lock, and moving bytes in and out of it. The object is never mapped: another process with
// write access may resize it at any time, and a mapping would fault at its next access where
// a read or write only comes back short.
#pragma once

#include <cstddef>
#include <string>

#include "base/unique_fd.h"

namespace tandril::posix {

// Opens the object `name`, creating it (mode 0660, group lp where the creator may set it)
// when it does not exist. Nothing when it cannot be opened or is not ours to use: not a
// regular object, owned by someone other than root, this process's user or user lp, or
// world-writable and not ours to fix. User lp's object is used only when nobody beyond lp
// and group lp can have written it; a root process that may change owners makes it its own
// (owner root, group lp, 0660).
[[nodiscard]] UniqueFd OpenTableObject(const std::string &name);

// The same for an object that must exist already (nothing is created), opened read-only
// unless `writable`; non-blocking, so a FIFO under the name opens at once (and is refused).
[[nodiscard]] UniqueFd OpenExistingTableObject(const std::string &name, bool writable);

// Takes the object's exclusive lock, waiting up to `waitMs` for it (0: one try).
[[nodiscard]] bool LockTableObject(int fd, unsigned waitMs);
void UnlockTableObject(int fd);

// Reads or writes exactly `size` bytes at `offset`; false when fewer moved (the object
// shrank, the file system is full) or the call failed.
[[nodiscard]] bool ReadTableBytes(int fd, void *to, std::size_t size, std::size_t offset);
[[nodiscard]] bool WriteTableBytes(int fd, const void *from, std::size_t size, std::size_t offset);

}  // namespace tandril::posix
