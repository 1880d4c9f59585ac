// Which process holds a port: the shared table's live holder, or, for a device that another
// program opened without the module, a process with it open (as far as this user may see).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tandril::host {

struct PortHolder {
  std::uint32_t pid = 0;
  std::string command;  // its command name (/proc/PID/comm), not escaped; empty when unknown
};

// The live holder of port `index` (0..2) in the shared table, else the first process this
// user may look at that has `device` open; nothing when neither is found.
[[nodiscard]] std::optional<PortHolder> FindPortHolder(int index, const std::string &device);

// "pid 1234 (cupsd)", or "pid 1234" when the command is unknown. Escaped.
[[nodiscard]] std::string HolderText(const PortHolder &holder);

}  // namespace tandril::host
