#include "device/parport_probe.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <array>
#include <charconv>
#include <cstdio>

#include "common/small_file.h"

namespace tandril::posix {
namespace {

constexpr unsigned kLpMajor = 6;
constexpr std::size_t kAutoprobeMaxBytes = 2048;
constexpr std::string_view kParportPrefix = "parport";

// The number of a "parportN" name, or -1 for any other name.
int ParportNumber(std::string_view part) {
  if (part.size() <= kParportPrefix.size() || !part.starts_with(kParportPrefix)) {
    return -1;
  }
  int number = -1;
  const char *first = part.data() + kParportPrefix.size();
  const char *last = part.data() + part.size();
  const auto [ptr, ec] = std::from_chars(first, last, number);
  return ec == std::errc{} && ptr == last && number >= 0 ? number : -1;
}

// The parport bus lists each port with the devices attached to it: lp registers itself on
// its port as "lp.N", N being its minor number.
int ParportOnBus(const char *sysRoot, unsigned minorNumber) {
  char busPath[PATH_MAX];
  std::snprintf(busPath, sizeof busPath, "%s/bus/parport/devices", sysRoot);
  DIR *bus = opendir(busPath);
  if (bus == nullptr) {
    return -1;
  }
  int found = -1;
  while (const dirent *entry = readdir(bus)) {
    const int number = ParportNumber(entry->d_name);
    if (number < 0) {
      continue;
    }
    char lpPath[PATH_MAX];
    const int length =
        std::snprintf(lpPath, sizeof lpPath, "%s/%s/lp.%u", busPath, entry->d_name, minorNumber);
    struct stat info {};
    if (length > 0 && static_cast<std::size_t>(length) < sizeof lpPath &&
        stat(lpPath, &info) == 0) {
      found = number;
      break;
    }
  }
  closedir(bus);
  return found;
}

// The minor number of the lp character device behind `fd`, or -1 when it is none.
int LpMinor(int fd) {
  struct stat info {};
  if (fstat(fd, &info) != 0 || !S_ISCHR(info.st_mode) || major(info.st_rdev) != kLpMajor) {
    return -1;
  }
  return static_cast<int>(minor(info.st_rdev));
}

}  // namespace

int ParportFromSysfsPath(std::string_view path) {
  int found = -1;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) {
      end = path.size();
    }
    const int number = ParportNumber(path.substr(start, end - start));
    if (number >= 0) {
      found = number;
    }
    start = end + 1;
  }
  return found;
}

std::size_t RebuildAutoprobe(std::string_view autoprobe, std::span<char> text) {
  std::size_t stored = 0;
  auto put = [&](char c) {
    if (stored < text.size()) {
      text[stored++] = c;
    }
  };
  std::size_t start = 0;
  while (start < autoprobe.size() && stored < text.size()) {
    std::size_t end = autoprobe.find('\n', start);
    if (end == std::string_view::npos) {
      end = autoprobe.size();
    }
    std::string_view line = autoprobe.substr(start, end - start);
    start = end + 1;
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) {
      line.remove_suffix(1);
    }
    if (line.find(':') == std::string_view::npos) {
      continue;
    }
    for (const char c : line) {
      if (c != '\0') {
        put(c);
      }
    }
    if (line.back() != ';') {
      put(';');
    }
  }
  return stored;
}

int ParportForLp(const char *sysRoot, unsigned minorNumber) {
  const int onBus = ParportOnBus(sysRoot, minorNumber);
  if (onBus >= 0) {
    return onBus;
  }
  // Kernels that hang lpN under its parport in the device tree; where neither shows it,
  // lp numbers follow the parports they were attached to, so the minor is the next guess.
  char link[PATH_MAX];
  std::snprintf(link, sizeof link, "%s/dev/char/%u:%u", sysRoot, kLpMajor, minorNumber);
  char resolved[PATH_MAX];
  if (realpath(link, resolved) != nullptr) {
    const int underPort = ParportFromSysfsPath(resolved);
    if (underPort >= 0) {
      return underPort;
    }
  }
  return static_cast<int>(minorNumber);
}

bool IsLpDevice(int fd) {
  return LpMinor(fd) >= 0;
}

std::size_t ReadAutoprobeText(const char *procRoot, int parport, std::span<char> text) {
  std::array<char, kAutoprobeMaxBytes> raw{};
  for (const char *suffix : {"", "0"}) {
    char path[PATH_MAX];
    std::snprintf(path, sizeof path, "%s/sys/dev/parport/parport%d/autoprobe%s", procRoot, parport,
                  suffix);
    const std::size_t count = RebuildAutoprobe(ReadSmallFile(path, raw), text);
    if (count > 0) {
      return count;
    }
  }
  return 0;
}

DeviceIdReply ReadParportDeviceId(int fd, std::span<char> text) {
  const int minorNumber = LpMinor(fd);
  if (minorNumber < 0) {
    return {false, 0};
  }
  const int parport = ParportForLp("/sys", static_cast<unsigned>(minorNumber));
  const std::size_t count = ReadAutoprobeText("/proc", parport, text);
  if (count == 0) {
    return {false, 0};
  }
  return {true, static_cast<std::uint32_t>(count)};
}

}  // namespace tandril::posix
