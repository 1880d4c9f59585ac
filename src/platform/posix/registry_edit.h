// Editing a registry export file's text: set or remove one value, keeping every other line.
#pragma once

#include <string>
#include <string_view>

namespace tandril::posix {

// Returns `fileText` with `valueName` under `keyPath` (a full path such as
// "HKEY_LOCAL_MACHINE\\Software\\Tandril\\Ports") set to `data`, written as registry-file
// value text (for example "dword:00000001" or "\"/dev/usb/lp0\""). The key section and the
// value are added when missing; every other line stays byte for byte as it was. Empty input
// gets a "REGEDIT4" header first.
[[nodiscard]] std::string SetRegistryValue(std::string_view fileText, std::string_view keyPath,
                                           std::string_view valueName, std::string_view data);

// Returns `fileText` without `valueName` under `keyPath`; unchanged when it is absent.
[[nodiscard]] std::string RemoveRegistryValue(std::string_view fileText,
                                              std::string_view keyPath,
                                              std::string_view valueName);

// The value text for a quoted string: quotes added, backslashes and quotes escaped.
[[nodiscard]] std::string QuoteRegistryString(std::string_view text);

}  // namespace tandril::posix
