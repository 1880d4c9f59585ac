/*
 * Names the holder of a USB interface from the link sysfs keeps to its driver and, for usbfs, from
 * the open descriptors procfs lists. FindUsbHolder walks the process directories and compares each
 * descriptor's link with the device node; DescribeUsbHolder words the result for a person. A
 * directory or link that cannot be read only shortens the answer: no error is reported.
 */
#include "usb/usb_holder.h"

#include <dirent.h>
#include <unistd.h>

#include <array>
#include <charconv>
#include <fstream>

namespace tandril::posix {
namespace {

constexpr std::size_t kLinkMax = 4096;
// No machine has this many processes with a printer open; a bound keeps a hostile /proc
// from growing the answer.
constexpr std::size_t kMaxPrograms = 8;

// readlink neither ends the text with a null nor says that it cut it, so a completely filled
// buffer counts as a failure. The longest target returned is 4095 bytes; failure gives an empty
// string.
std::string ReadLink(const std::string &path) {
  std::array<char, kLinkMax> target{};
  const ssize_t got = readlink(path.c_str(), target.data(), target.size());
  if (got <= 0 || static_cast<std::size_t>(got) >= target.size()) {
    return {};
  }
  return std::string(target.data(), static_cast<std::size_t>(got));
}

std::string Comm(const std::string &procDir) {
  std::ifstream in(procDir + "/comm");
  std::string name;
  std::getline(in, name);
  // Any process names itself: nothing it chose may reach a terminal as a control.
  for (char &c : name) {
    if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7f) {
      c = '?';
    }
  }
  return name;
}

// The whole name must be a number: "812" passes, while "self", "812a" and "0" do not. This picks
// the process directories out of everything else in procfs.
bool ParsePid(std::string_view name, std::uint32_t &pid) {
  const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), pid);
  return error == std::errc() && end == name.data() + name.size() && pid != 0;
}

// Whether any descriptor of the process under `procDir` is `node`.
bool HasOpen(const std::string &procDir, std::string_view node) {
  const std::string fdDir = procDir + "/fd";
  DIR *dir = opendir(fdDir.c_str());
  if (dir == nullptr) {
    return false;  // gone, or not ours to look at
  }
  bool found = false;
  while (const dirent *entry = readdir(dir)) {
    if (entry->d_name[0] != '.' && ReadLink(fdDir + "/" + entry->d_name) == node) {
      found = true;
      break;
    }
  }
  closedir(dir);
  return found;
}

}  // namespace

UsbHolder FindUsbHolder(std::string_view sysRoot, std::string_view procRoot,
                        std::string_view usbPath, std::uint8_t configValue,
                        std::uint8_t interfaceNumber, std::string_view node, std::uint32_t self) {
  UsbHolder holder;
  const std::string interfaceDir = std::string(sysRoot) + "/bus/usb/devices/" +
                                   std::string(usbPath) + ":" + std::to_string(configValue) + "." +
                                   std::to_string(interfaceNumber);
  const std::string driver = ReadLink(interfaceDir + "/driver");
  // A link ending in "/usbfs" gives "usbfs". With no link, find_last_of returns npos, npos + 1
  // wraps to 0, and the name stays empty.
  holder.driver = driver.substr(driver.find_last_of('/') + 1);
  // An empty node must stop here: ReadLink also returns an empty string on failure, so each
  // unreadable descriptor would seem to match.
  if (holder.driver != "usbfs" || node.empty()) {
    return holder;
  }
  const std::string proc(procRoot);
  DIR *dir = opendir(proc.c_str());
  if (dir == nullptr) {
    return holder;
  }
  while (const dirent *entry = readdir(dir)) {
    std::uint32_t pid = 0;
    if (!ParsePid(entry->d_name, pid) || pid == self) {
      continue;
    }
    const std::string procDir = proc + "/" + entry->d_name;
    if (HasOpen(procDir, node)) {
      // The process may exit between the two looks at it; its name is then empty and only the pid
      // is shown.
      holder.programs.push_back({pid, Comm(procDir)});
      if (holder.programs.size() == kMaxPrograms) {
        break;
      }
    }
  }
  closedir(dir);
  return holder;
}

std::string DescribeUsbHolder(const UsbHolder &holder) {
  if (!holder.driver.empty() && holder.driver != "usbfs") {
    return "held by the kernel driver " + holder.driver;
  }
  std::string text = "claimed by another program";
  if (holder.programs.empty()) {
    return text;
  }
  text += " (";
  for (std::size_t i = 0; i < holder.programs.size(); ++i) {
    const UsbProgram &program = holder.programs[i];
    if (i > 0) {
      text += ", ";
    }
    text += (program.name.empty() ? "pid " : program.name + ", pid ") + std::to_string(program.pid);
  }
  return text + ")";
}

}  // namespace tandril::posix
