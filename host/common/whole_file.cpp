/*
 * Moves a whole byte string to or from a descriptor, repeating the system call after short
 * transfers and EINTR.
 */
#include "common/whole_file.h"

#include <unistd.h>

#include <cerrno>

namespace tandril::host {

bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) {
      continue;
    }
    // A write that takes nothing counts as a failure, or the loop might never end.
    if (n <= 0) {
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

bool ReadAll(int fd, std::string &out) {
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    // Only end of file is success; after an error `out` keeps what was appended so far.
    if (n <= 0) {
      return n == 0;
    }
    out.append(buffer, static_cast<std::size_t>(n));
  }
}

}  // namespace tandril::host
