/*
 * Loops over write and read until everything is through, because either call may move only part of
 * what was asked. Both loops repeat a call that a signal interrupted, and turn any other failure
 * into an Error with errno and its text.
 */
#include "common/whole_file.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tandril::host {
namespace {

Error SystemError(int error) {
  return Error{ErrorKind::kFailed, std::strerror(error), error};
}

}  // namespace

Result<void> WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0) {
      return SystemError(errno);
    }
    if (n == 0) {
      // No errno is set for this: say so rather than show a stale one.
      return Error{ErrorKind::kFailed, "the file took nothing", 0};
    }
    // A short write is normal: the next round sends the rest.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

Result<void> ReadAll(int fd, std::string &out) {
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0) {
      return SystemError(errno);
    }
    if (n == 0) {
      return {};
    }
    // Adds to what the caller's string already holds; bytes read before a later failure stay in
    // it.
    out.append(buffer, static_cast<std::size_t>(n));
  }
}

}  // namespace tandril::host
