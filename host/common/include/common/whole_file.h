// Moving all of a file's bytes through a descriptor, again after a signal.
#pragma once

#include <string>
#include <string_view>

#include "common/result.h"

namespace tandril::host {

// Writes every byte of `bytes` to `fd`. On failure the Error's message is the reason ("No
// space left on device", or "the file took nothing"), its code the errno (0 when the file
// took nothing).
[[nodiscard]] Result<void> WriteAll(int fd, std::string_view bytes);

// Appends what `fd` gives up to its end to `out`. On a read error, what came before it is in
// `out`, and the Error says why as WriteAll's does.
[[nodiscard]] Result<void> ReadAll(int fd, std::string &out);

}  // namespace tandril::host
