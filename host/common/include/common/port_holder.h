// Which process holds a port: the shared table's live holder, or, for a device that another
// program opened without the module, a process with it open (as far as this user may see).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tandril::host {

struct PortHolder {
  std::uint32_t pid = 0;
  std::string command;        // its command name (/proc/PID/comm), not escaped; empty when unknown
  std::string user;           // the user it runs as, by name (else the uid); empty when unknown
  std::uint32_t cupsJob = 0;  // the job, when it is a CUPS backend running one; 0 otherwise
  bool watch = false;         // tandril watch: its poll or discovery gives the port up soon
};

// The job a process runs as a CUPS backend, from its arguments as /proc/PID/cmdline holds
// them (NUL-separated): cupsd starts a backend with the device URI (or its path) first, then
// the job id, the user, the title, the copies, the options and maybe the file. 0 when
// `cmdline` is not of that shape.
[[nodiscard]] std::uint32_t CupsJobOf(std::string_view cmdline);

// Whether `cmdline` (as CupsJobOf takes it) is tandril's watch verb: a program named tandril
// with the argument watch.
[[nodiscard]] bool IsWatchCommand(std::string_view cmdline);

// What /proc tells of process `pid` (as far as this user may see): its command, user, and the
// CUPS job or watch it runs. Only for a process known to be alive: a pid that has ended may
// name another process by now.
[[nodiscard]] PortHolder DescribeProcess(std::uint32_t pid);

// The live holder of port `index` (0..2) in the shared table, else the first process this
// user may look at that has `device` open; nothing when neither is found.
[[nodiscard]] std::optional<PortHolder> FindPortHolder(int index, const std::string &device);

// "the CUPS job 8 (pid 29328, user lp)" for a backend running a job, else "pid 1234 (cupsd,
// user lp)", leaving out what is unknown ("pid 1234"). Escaped.
[[nodiscard]] std::string HolderText(const PortHolder &holder);

}  // namespace tandril::host
