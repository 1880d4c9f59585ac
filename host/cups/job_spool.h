// A job printed more than once from an input that cannot be read again (a FIFO, a pipe) is
// first read whole into a private file, so that it prints all its copies or none.
#pragma once

#include <functional>
#include <string>

#include "base/unique_fd.h"
#include "common/result.h"

namespace tandril::cups {

// Whether `fd` can be read again from its start.
[[nodiscard]] bool Rewindable(int fd);

// Where a spooled job goes: TMPDIR (cupsd gives each backend its own), else /tmp.
[[nodiscard]] std::string SpoolDirectory();

// Reads `input` to its end into a new file in `directory` and gives that file back at its
// start. The file is made by mkstemp (mode 0600, this user's) and unlinked at once: no other
// user can open it, and it is gone when the descriptor closes, however the backend ends. Only
// the disk bounds it. Fails when the file cannot be made, the disk is full or the input
// cannot be read (each named, with the bytes spooled so far), and when `cancelled` says so
// (it is asked between blocks, and at least every `waitMs` while the input is quiet).
[[nodiscard]] host::Result<UniqueFd> SpoolInput(int input, const std::string &directory,
                                                const std::function<bool()> &cancelled,
                                                int waitMs = 100);

}  // namespace tandril::cups
