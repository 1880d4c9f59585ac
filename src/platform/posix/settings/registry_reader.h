// Reading the registry file the settings and the port map come from.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tandril::posix {

// Files larger than this are not a registry file of ours: treated as unreadable.
inline constexpr std::size_t kRegistryFileMaxBytes = 1 << 20;
inline constexpr const char *kDefaultRegistryPath = "/etc/tandril/registry.reg";

// The file named by TANDRIL_REGISTRY (ignored in set-id processes), else the default.
[[nodiscard]] std::string RegistryPath();

enum class RegistryFile {
  kRead,      // `text` holds the whole file
  kMissing,   // no file by that name: every value is absent
  kUnusable,  // there, but not a regular file, larger than kRegistryFileMaxBytes, or
              // unreadable: its values are unknown, not absent
};

// Reads the whole registry file once and closes it again. Never throws.
[[nodiscard]] RegistryFile ReadRegistryText(std::string &text);

// Looks up `valueName` under HKEY_LOCAL_MACHINE\`key` in `text`.
[[nodiscard]] bool FindMachineValue(std::string_view text, std::string_view key,
                                    std::string_view valueName, std::vector<std::uint8_t> &data);

}  // namespace tandril::posix
