#include "common/small_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "base/unique_fd.h"
#include "ports/errno_map.h"

namespace tandril::posix {

std::string_view ReadSmallFile(const char *path, std::span<char> buffer) {
  UniqueFd fd(open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!fd.valid()) {
    return {};
  }
  std::size_t got = 0;
  while (got < buffer.size()) {
    const ssize_t n = read(fd.get(), buffer.data() + got, buffer.size() - got);
    if (n < 0 && TransferFailure(errno) == IoErrno::kRetry) {
      continue;
    }
    if (n <= 0) {
      break;
    }
    got += static_cast<std::size_t>(n);
  }
  return {buffer.data(), got};
}

}  // namespace tandril::posix
