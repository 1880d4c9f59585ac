// Reading values out of a registry export file (REGEDIT4 / version 5.00 text).
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace tandril::posix {

// Looks up `valueName` under `keyPath` (a full path such as
// "HKEY_LOCAL_MACHINE\\Software\\Tandril\\Ports") in `fileText`; key paths and value names
// compare ignoring letter case. On true, `data` holds the value's bytes: dword: 4 bytes
// little-endian, hex:/hex(N): the listed bytes, a quoted string its bytes and one zero
// byte. Malformed lines are skipped; a later definition replaces an earlier one.
[[nodiscard]] bool FindRegistryValue(std::string_view fileText, std::string_view keyPath,
                                     std::string_view valueName,
                                     std::vector<std::uint8_t> &data);

}  // namespace tandril::posix
