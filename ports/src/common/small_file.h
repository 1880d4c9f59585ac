// Reading the small text files the kernel publishes (sysfs attributes, parport's autoprobe).
#pragma once

#include <span>
#include <string_view>

namespace tandril::posix {

// At most a buffer's worth of the file at `path`, opened read-only and non-blocking; empty
// when it cannot be read. The view points into `buffer`.
[[nodiscard]] std::string_view ReadSmallFile(const char *path, std::span<char> buffer);

}  // namespace tandril::posix
