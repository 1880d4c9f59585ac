// The module's settings as the host edits them: where the registry file is, which keys hold
// the two switches and the port map, and reading and replacing the file safely.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace tandril::cli {

inline constexpr std::string_view kDefaultRegistryPath = "/etc/tandril/registry.reg";
inline constexpr std::string_view kPjlSwitchKey =
    "HKEY_LOCAL_MACHINE\\Software\\Veltrane\\ZQ Kestrune\\Applet Manager\\Applets\\Transport"
    "\\Tandril";
inline constexpr std::string_view kTznSwitchKey =
    "HKEY_LOCAL_MACHINE\\Software\\Veltrane\\ZQ Kestrune\\Applet Manager\\Applets\\Transport"
    "\\TZN";
inline constexpr std::string_view kSwitchValue = "Enumerate";
inline constexpr std::string_view kPortsKey = "HKEY_LOCAL_MACHINE\\Software\\Tandril\\Ports";
inline constexpr std::string_view kSwitchOnData = "dword:00000001";
inline constexpr std::string_view kSwitchOffData = "dword:00000000";

// TANDRIL_REGISTRY when set and not empty, else the default path.
[[nodiscard]] std::string RegistryPath();

struct RegistryFile {
  bool exists = false;
  std::string text;
};

// Reads the file; a missing file is not an error (exists = false, empty text).
[[nodiscard]] bool ReadRegistryFile(const std::string &path, RegistryFile &file,
                                    std::string &error);

// Replaces the file's content atomically: a temporary file in the same directory, written
// and flushed to disk, then renamed over the old one, so a reader sees the old text or the
// new, never a part. The old file's mode (and owner, where allowed) is kept; a new file
// gets 0644, and its missing directories are created. A symbolic link is followed, so the
// file it names is replaced and the link stays.
[[nodiscard]] bool WriteRegistryFile(const std::string &path, std::string_view text,
                                     std::string &error);

// The module's switch rule: on only when the data fits in 4 bytes and, zero-extended and
// read little-endian, equals 1.
[[nodiscard]] bool SwitchIsOn(std::span<const std::uint8_t> data);

}  // namespace tandril::cli
