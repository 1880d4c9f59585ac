/*
 * Finds which process holds a port and puts it into words. FindPortHolder asks the shared port
 * table first and falls back to searching /proc for a process with the device open; either way
 * DescribeProcess collects the details. The NUL-separated command line is what reveals a CUPS job
 * or a watch command. A process may exit between these reads, so a detail that cannot be read
 * stays empty and HolderText leaves it out.
 */
#include "common/port_holder.h"

#include <dirent.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

#include "common/escape.h"
#include "ports/table_layout.h"
#include "ports/table_snapshot.h"

namespace tandril::host {
namespace {

// cupsd passes at most these arguments, and a job id is a small number.
constexpr std::size_t kCupsBackendArgs = 7;
// Nine digits reach at most 999999999, which fits 32 bits; ten could overflow the sum in
// CupsJobOf.
constexpr std::size_t kMaxJobDigits = 9;

// The kernel cuts this name to 15 characters. A process that has gone gives an empty string.
std::string CommandOf(std::uint32_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
  std::string command;
  std::getline(in, command);
  return command;
}

// The owner of /proc/PID is normally the process's effective user. A user ID without an account
// entry is returned as its number.
std::string UserOf(std::uint32_t pid) {
  struct stat st {};
  if (stat(("/proc/" + std::to_string(pid)).c_str(), &st) != 0) {
    return {};
  }
  passwd entry{};
  passwd *found = nullptr;
  char buffer[4096];
  if (getpwuid_r(st.st_uid, &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr) {
    return found->pw_name;
  }
  return std::to_string(st.st_uid);
}

// Stream iterators keep the NUL bytes between arguments, which both parsers below split on.
std::string CmdlineOf(std::uint32_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Picks the process folders out of /proc, which also holds names such as "self" and "meminfo".
bool IsNumber(const char *text) {
  if (*text == '\0') {
    return false;
  }
  for (; *text != '\0'; ++text) {
    if (*text < '0' || *text > '9') {
      return false;
    }
  }
  return true;
}

// A process with `device` open: each /proc/PID/fd link this user may read.
std::optional<PortHolder> OpenerOf(const std::string &device) {
  if (device.empty()) {
    return std::nullopt;
  }
  DIR *proc = opendir("/proc");
  if (proc == nullptr) {
    return std::nullopt;
  }
  std::optional<PortHolder> found;
  const std::uint32_t self = static_cast<std::uint32_t>(getpid());
  while (!found) {
    const dirent *entry = readdir(proc);
    if (entry == nullptr) {
      break;
    }
    if (!IsNumber(entry->d_name)) {
      continue;
    }
    const auto pid = static_cast<std::uint32_t>(std::strtoul(entry->d_name, nullptr, 10));
    // If this process has the device open itself, it must not be reported as the holder.
    if (pid == self) {
      continue;
    }
    const std::string fds = std::string("/proc/") + entry->d_name + "/fd";
    DIR *dir = opendir(fds.c_str());
    // Other users' descriptors are often unreadable, and the process may have exited. Skipping
    // them means an empty result does not prove the device is free.
    if (dir == nullptr) {
      continue;
    }
    while (const dirent *fd = readdir(dir)) {
      char target[4096];
      const std::string link = fds + "/" + fd->d_name;
      const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
      // readlink adds no terminator, so the length comes from n. The link holds the resolved path,
      // so a device given through a symbolic link does not match.
      if (n > 0 && std::string_view(target, static_cast<std::size_t>(n)) == device) {
        // The break leaves only the inner loop, so both folders are still closed; the outer loop
        // then ends on its own condition.
        found = DescribeProcess(pid);
        break;
      }
    }
    closedir(dir);
  }
  closedir(proc);
  return found;
}

}  // namespace

PortHolder DescribeProcess(std::uint32_t pid) {
  const std::string cmdline = CmdlineOf(pid);
  return PortHolder{pid, CommandOf(pid), UserOf(pid), CupsJobOf(cmdline), IsWatchCommand(cmdline)};
}

std::optional<PortHolder> FindPortHolder(int index, const std::string &device) {
  if (const std::optional<std::string> name = posix::SharedTableName()) {
    const posix::TableSnapshot snapshot = posix::SnapshotTable(*name);
    // A negative index has to be ruled out before the cast, which would turn it into a huge one.
    if (snapshot.status == posix::SnapshotStatus::kOk && index >= 0 &&
        index < static_cast<int>(snapshot.slots.size())) {
      const posix::SlotSnapshot &slot = snapshot.slots[static_cast<std::size_t>(index)];
      // A slot can still be marked in use after its process died, so both conditions are needed
      // before its pid is trusted.
      if (slot.inUse == 1 && slot.holderAlive) {
        return DescribeProcess(slot.holderPid);
      }
    }
  }
  return OpenerOf(device);
}

// Only the last path component of the first argument counts: "/usr/bin/tandril", "watch" is true,
// "/usr/bin/other", "watch" is false. "watch" may stand at any later position.
bool IsWatchCommand(std::string_view cmdline) {
  bool first = true;
  bool tandril = false;
  while (!cmdline.empty()) {
    const std::size_t end = cmdline.find('\0');
    const std::string_view arg = cmdline.substr(0, end);
    if (first) {
      const std::size_t slash = arg.rfind('/');
      tandril = (slash == std::string_view::npos ? arg : arg.substr(slash + 1)) == "tandril";
      first = false;
    } else if (tandril && arg == "watch") {
      return true;
    }
    cmdline = end == std::string_view::npos ? std::string_view() : cmdline.substr(end + 1);
  }
  return false;
}

// Returns 0 for anything that is not a CUPS backend. The seventh argument, the file to print, is
// optional, hence six or seven.
std::uint32_t CupsJobOf(std::string_view cmdline) {
  std::vector<std::string_view> args;
  while (!cmdline.empty()) {
    const std::size_t end = cmdline.find('\0');
    args.push_back(cmdline.substr(0, end));
    // The NUL after the last argument leaves an empty rest and ends the loop, while an empty
    // argument still counts because its own NUL remains.
    cmdline = end == std::string_view::npos ? std::string_view() : cmdline.substr(end + 1);
  }
  if (args.size() < kCupsBackendArgs - 1 || args.size() > kCupsBackendArgs) {
    return 0;
  }
  // The first argument names the backend: its device URI as cupsd gives it, or its program
  // in a backend folder when started by hand.
  const std::string_view first = args[0];
  if (first.find("://") == std::string_view::npos &&
      first.find("/backend/") == std::string_view::npos) {
    return 0;
  }
  const std::string_view job = args[1];
  if (job.empty() || job.size() > kMaxJobDigits ||
      job.find_first_not_of("0123456789") != std::string_view::npos) {
    return 0;
  }
  std::uint32_t id = 0;
  for (const char digit : job) {
    // For "42" this goes from 0 to 4 and then to 4 * 10 + 2 = 42.
    id = id * 10 + static_cast<std::uint32_t>(digit - '0');
  }
  return id;
}

// Job 42 gives "the CUPS job 42 (pid 1234, user lp)". Without a job the pid becomes the subject
// and the command moves into the brackets: "pid 1234 (cat, user lp)".
std::string HolderText(const PortHolder &holder) {
  std::string details;
  const auto add = [&details](const std::string &part) {
    details += (details.empty() ? "" : ", ") + part;
  };
  if (holder.cupsJob != 0) {
    add("pid " + std::to_string(holder.pid));
  } else if (!holder.command.empty()) {
    add(EscapeText(holder.command));
  }
  if (!holder.user.empty()) {
    add("user " + EscapeText(holder.user));
  }
  const std::string subject = holder.cupsJob != 0 ? "the CUPS job " + std::to_string(holder.cupsJob)
                                                  : "pid " + std::to_string(holder.pid);
  return details.empty() ? subject : subject + " (" + details + ")";
}

}  // namespace tandril::host
