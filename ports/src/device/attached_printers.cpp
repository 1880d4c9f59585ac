#include "ports/attached_printers.h"

#include <dirent.h>
#include <limits.h>
#include <stdlib.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <string_view>

#include "common/small_file.h"
#include "device/parport_probe.h"

namespace tandril::posix {
namespace {

// The module keeps at most 255 bytes of a device ID; usblp keeps at most 1023.
constexpr std::size_t kDeviceIdMax = 1023;
constexpr std::size_t kUeventMax = 4096;

// The number of an "lpN" name, or -1.
int LpNumber(std::string_view name) {
  if (name.size() < 3 || !name.starts_with("lp")) {
    return -1;
  }
  int number = -1;
  const auto [ptr, ec] = std::from_chars(name.data() + 2, name.data() + name.size(), number);
  return ec == std::errc{} && ptr == name.data() + name.size() ? number : -1;
}

// The "lpN" entries of a sysfs class folder.
std::vector<std::string> LpEntries(const std::string &classDir) {
  std::vector<std::string> names;
  DIR *dir = opendir(classDir.c_str());
  if (dir == nullptr) {
    return names;
  }
  while (const dirent *entry = readdir(dir)) {
    if (LpNumber(entry->d_name) >= 0) {
      names.emplace_back(entry->d_name);
    }
  }
  closedir(dir);
  return names;
}

std::string_view WithoutLineEnd(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\0')) {
    text.remove_suffix(1);
  }
  return text;
}

// The node the kernel names in the device's uevent (DEVNAME=usb/lp0), else `fallback`;
// a name that would leave the dev tree is not taken.
std::string NodeOf(const KernelRoots &roots, const std::string &deviceDir,
                   std::string_view fallback) {
  std::array<char, kUeventMax> buffer{};
  std::string_view uevent = ReadSmallFile((deviceDir + "/uevent").c_str(), buffer);
  std::string_view name = fallback;
  while (!uevent.empty()) {
    const std::size_t end = uevent.find('\n');
    const std::string_view line = uevent.substr(0, end);
    uevent = end == std::string_view::npos ? std::string_view{} : uevent.substr(end + 1);
    if (line.starts_with("DEVNAME=") && line.size() > 8) {
      name = line.substr(8);
      break;
    }
  }
  if (name.starts_with('/') || name.find("..") != std::string_view::npos) {
    name = fallback;
  }
  return roots.dev + "/" + std::string(name);
}

// The USB device an interface belongs to: "1-1.4" for the interface "1-1.4:1.0".
std::string UsbPathOf(const std::string &interfaceLink) {
  char resolved[PATH_MAX];
  if (realpath(interfaceLink.c_str(), resolved) == nullptr) {
    return {};
  }
  std::string_view name(resolved);
  name = name.substr(name.rfind('/') + 1);
  const std::size_t colon = name.find(':');
  if (colon == std::string_view::npos) {
    return {};  // not a USB interface
  }
  return std::string(name.substr(0, colon));
}

void AddUsbPrinters(const KernelRoots &roots, std::vector<AttachedPrinter> &out) {
  const std::string classDir = roots.sys + "/class/usbmisc";
  for (const std::string &name : LpEntries(classDir)) {
    const std::string deviceDir = classDir + "/" + name;
    AttachedPrinter printer;
    printer.node = NodeOf(roots, deviceDir, "usb/" + name);
    std::array<char, kDeviceIdMax> buffer{};
    printer.deviceId =
        WithoutLineEnd(ReadSmallFile((deviceDir + "/device/ieee1284_id").c_str(), buffer));
    printer.usbPath = UsbPathOf(deviceDir + "/device");
    // The USB device is the interface's parent.
    std::array<char, kDeviceIdMax> serial{};
    printer.usbSerial =
        WithoutLineEnd(ReadSmallFile((deviceDir + "/device/../serial").c_str(), serial));
    out.push_back(std::move(printer));
  }
}

void AddParallelPrinters(const KernelRoots &roots, std::vector<AttachedPrinter> &out) {
  const std::string classDir = roots.sys + "/class/printer";
  for (const std::string &name : LpEntries(classDir)) {
    AttachedPrinter printer;
    printer.node = NodeOf(roots, classDir + "/" + name, name);
    const int parport = ParportForLp(roots.sys.c_str(), static_cast<unsigned>(LpNumber(name)));
    std::array<char, kDeviceIdMax> buffer{};
    const std::size_t count = ReadAutoprobeText(roots.proc.c_str(), parport, buffer);
    printer.deviceId.assign(buffer.data(), count);
    out.push_back(std::move(printer));
  }
}

}  // namespace

std::vector<AttachedPrinter> ListAttachedPrinters(const KernelRoots &roots) {
  std::vector<AttachedPrinter> printers;
  try {
    AddUsbPrinters(roots, printers);
    AddParallelPrinters(roots, printers);
  } catch (...) {
    // out of memory: what was found so far
  }
  std::sort(printers.begin(), printers.end(),
            [](const AttachedPrinter &a, const AttachedPrinter &b) { return a.node < b.node; });
  return printers;
}

std::string UsbDeviceNodeOf(const KernelRoots &roots, const std::string &usbPath) {
  if (usbPath.empty() || usbPath.find('/') != std::string::npos || usbPath.front() == '.') {
    return {};
  }
  const std::string device = roots.sys + "/bus/usb/devices/" + usbPath;
  std::array<char, 16> bus{};
  std::array<char, 16> address{};
  const std::string_view busText = WithoutLineEnd(ReadSmallFile((device + "/busnum").c_str(), bus));
  const std::string_view addressText =
      WithoutLineEnd(ReadSmallFile((device + "/devnum").c_str(), address));
  unsigned busNumber = 0;
  unsigned deviceNumber = 0;
  if (std::sscanf(std::string(busText).c_str(), "%u", &busNumber) != 1 ||
      std::sscanf(std::string(addressText).c_str(), "%u", &deviceNumber) != 1 || busNumber > 999 ||
      deviceNumber > 999) {
    return {};
  }
  char node[64];
  std::snprintf(node, sizeof node, "%s/bus/usb/%03u/%03u", roots.dev.c_str(), busNumber,
                deviceNumber);
  return node;
}

}  // namespace tandril::posix
