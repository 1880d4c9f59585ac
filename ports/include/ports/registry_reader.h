// Reading the registry file the settings and the port map come from. The module and the
// host tools that show or edit the settings read it through these calls alone, so both
// agree on where it is, how large it may be and what counts as no file at all.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/setting_data.h"
#include "ports/registry_file.h"

namespace tandril::posix {

// Files larger than this are not a registry file of ours: treated as unusable. An editor
// must not write one either.
inline constexpr std::size_t kRegistryFileMaxBytes = 1 << 20;
inline constexpr const char *kDefaultRegistryPath = "/etc/tandril/registry.reg";

// The file named by TANDRIL_REGISTRY when set and not empty (ignored in set-id processes),
// else the default.
[[nodiscard]] std::string RegistryPath();

enum class RegistryFile {
  kRead,      // `text` holds the whole file
  kMissing,   // no file by that name: every value is absent
  kUnusable,  // there, but not a regular file, larger than kRegistryFileMaxBytes, or
              // unreadable: its values are unknown, not absent
};

// Why a file is kUnusable.
enum class RegistryProblem {
  kNone,
  kNotRegular,  // a directory, FIFO, device, socket...
  kTooLarge,    // over kRegistryFileMaxBytes
  kUnreadable,  // open, stat or read failed: `error` holds errno
};

struct RegistryRead {
  RegistryFile file = RegistryFile::kMissing;
  RegistryProblem problem = RegistryProblem::kNone;
  int error = 0;
};

// Reads the whole file at `path` into `text`: opened read-only and non-blocking (a FIFO
// planted under the name cannot hang the caller), its type and size checked on the opened
// descriptor, closed again. `text` is empty unless kRead. Never throws.
[[nodiscard]] RegistryRead ReadRegistryFileAt(const std::string &path, std::string &text);

// The module's read: the file at RegistryPath(), as ReadRegistryFileAt reads it; an
// unchanged file's text is kept from the last call. Never throws.
[[nodiscard]] RegistryFile ReadRegistryText(std::string &text);

// kMachineRoot\`key`: the full key path as the file spells it.
[[nodiscard]] std::string MachineKeyPath(std::string_view key);

// Looks up `valueName` under MachineKeyPath(key) in `text`.
[[nodiscard]] bool FindMachineValue(std::string_view text, std::string_view key,
                                    std::string_view valueName, std::vector<std::uint8_t> &data,
                                    RegistryDataForm *form = nullptr);

// The setting `valueName` under kMachineRoot\`key` in `text`, as the platform hands it to
// the core (found, size, first bytes). Not found also when out of memory.
[[nodiscard]] SettingData MachineSetting(std::string_view text, std::string_view key,
                                         std::string_view valueName);

}  // namespace tandril::posix
