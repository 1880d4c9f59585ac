/*
 * Copies an input that can be read only once into an unlinked temporary file and returns that file
 * rewound, ready for repeated reading. One loop asks for cancellation, polls, reads a block and
 * writes it out, until a read gives end of input. Each failure returns early with a message, and
 * the descriptor's owner then closes the file, which removes the partial copy.
 */
#include "cups/job_spool.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "common/whole_file.h"

namespace tandril::cups {
namespace {

constexpr std::size_t kBlock = 64 * 1024;

host::Error Failure(std::string message) {
  return host::Error{host::ErrorKind::kFailed, std::move(message), 0};
}

std::string Spooled(std::uint64_t bytes) {
  return " (" + std::to_string(bytes) + " bytes spooled; nothing was sent)";
}

}  // namespace

// Moving by 0 from the current place changes nothing, but fails on a pipe or FIFO, which has no
// position.
bool Rewindable(int fd) {
  return lseek(fd, 0, SEEK_CUR) >= 0;
}

std::string SpoolDirectory() {
  // An empty TMPDIR counts as unset; otherwise the file's path would start at the root directory.
  const char *dir = secure_getenv("TMPDIR");
  return dir != nullptr && *dir != '\0' ? dir : "/tmp";
}

host::Result<UniqueFd> SpoolInput(int input, const std::string &directory,
                                  const std::function<bool()> &cancelled, int waitMs) {
  std::string name = directory + "/tandril-job-XXXXXX";
  // mkostemp writes the chosen name over the X's in place, so the unlink below gets the real one.
  UniqueFd file(mkostemp(name.data(), O_CLOEXEC));
  if (!file.valid()) {
    return Failure("cannot make a file in " + directory +
                   " to spool the job: " + std::strerror(errno));
  }
  // Nameless from here on: only this descriptor reaches it.
  unlink(name.c_str());
  std::vector<char> block(kBlock);
  std::uint64_t spooled = 0;
  for (;;) {
    if (cancelled()) {
      return Failure("cancelled while spooling the job");
    }
    pollfd entry{input, POLLIN, 0};
    const int ready = poll(&entry, 1, waitMs);
    if (ready < 0 && errno != EINTR) {
      return Failure("cannot read the job: " + std::string(std::strerror(errno)) +
                     Spooled(spooled));
    }
    // Here -1 can only be EINTR; like a timeout, it goes back to the cancel check.
    if (ready <= 0) {
      continue;
    }
    // A hang-up also wakes poll, without POLLIN; the read then returns 0 and ends the loop.
    const ssize_t n = read(input, block.data(), block.size());
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
      continue;
    }
    if (n < 0) {
      return Failure("cannot read the job: " + std::string(std::strerror(errno)) +
                     Spooled(spooled));
    }
    if (n == 0) {
      break;
    }
    if (const host::Result<void> written =
            host::WriteAll(file.get(), std::string_view(block.data(), static_cast<std::size_t>(n)));
        !written) {
      return Failure("cannot spool the job in " + directory + ": " + written.error().message +
                     Spooled(spooled));
    }
    spooled += static_cast<std::uint64_t>(n);
  }
  // A deferred write error shows at fsync; the copies are read back from the start.
  if (fsync(file.get()) != 0 && errno != EINVAL) {
    return Failure("cannot spool the job in " + directory + ": " + std::strerror(errno) +
                   Spooled(spooled));
  }
  if (lseek(file.get(), 0, SEEK_SET) != 0) {
    return Failure("cannot read the spooled job again: " + std::string(std::strerror(errno)));
  }
  return file;
}

}  // namespace tandril::cups
