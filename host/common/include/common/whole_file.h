// Moving all of a file's bytes through a descriptor, again after a signal.
#pragma once

#include <string>
#include <string_view>

namespace tandril::host {

// Writes every byte of `bytes` to `fd`. False on an error (errno says which) or when the
// file takes nothing.
[[nodiscard]] bool WriteAll(int fd, std::string_view bytes);

// Appends what `fd` gives up to its end to `out`. False on a read error (errno says which);
// what came before it is in `out`.
[[nodiscard]] bool ReadAll(int fd, std::string &out);

}  // namespace tandril::host
