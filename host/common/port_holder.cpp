#include "common/port_holder.h"

#include <dirent.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "common/escape.h"
#include "ports/table_layout.h"
#include "ports/table_snapshot.h"

namespace tandril::host {
namespace {

std::string CommandOf(std::uint32_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
  std::string command;
  std::getline(in, command);
  return command;
}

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
    if (pid == self) {
      continue;
    }
    const std::string fds = std::string("/proc/") + entry->d_name + "/fd";
    DIR *dir = opendir(fds.c_str());
    if (dir == nullptr) {
      continue;
    }
    while (const dirent *fd = readdir(dir)) {
      char target[4096];
      const std::string link = fds + "/" + fd->d_name;
      const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
      if (n > 0 && std::string_view(target, static_cast<std::size_t>(n)) == device) {
        found = PortHolder{pid, CommandOf(pid)};
        break;
      }
    }
    closedir(dir);
  }
  closedir(proc);
  return found;
}

}  // namespace

std::optional<PortHolder> FindPortHolder(int index, const std::string &device) {
  if (const std::optional<std::string> name = posix::SharedTableName()) {
    const posix::TableSnapshot snapshot = posix::SnapshotTable(*name);
    if (snapshot.status == posix::SnapshotStatus::kOk && index >= 0 &&
        index < static_cast<int>(snapshot.slots.size())) {
      const posix::SlotSnapshot &slot = snapshot.slots[static_cast<std::size_t>(index)];
      if (slot.inUse == 1 && slot.holderAlive) {
        return PortHolder{slot.holderPid, CommandOf(slot.holderPid)};
      }
    }
  }
  return OpenerOf(device);
}

std::string HolderText(const PortHolder &holder) {
  std::string text = "pid " + std::to_string(holder.pid);
  if (!holder.command.empty()) {
    text += " (" + EscapeText(holder.command) + ")";
  }
  return text;
}

}  // namespace tandril::host
