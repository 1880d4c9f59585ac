// Reading values out of a registry export file (REGEDIT4 / version 5.00 text).
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace tandril::posix {

// How a value's data is written: a quoted string, dword: or hex:/hex(N).
enum class RegistryDataForm { kString, kNumber, kBytes };

// Looks up `valueName` under `keyPath` (a full path such as
// "HKEY_LOCAL_MACHINE\\Software\\Tandril\\Ports") in `fileText`; key paths and value names
// compare ignoring ASCII letter case, and the empty name is the key's default value (@).
// On true, `data` holds the value's bytes: dword: 4 bytes little-endian, hex:/hex(N): the
// listed bytes, a quoted string its bytes and one zero byte; on false it is empty.
//
// The text is what an import would take: a UTF-8 byte order mark is skipped, UTF-16LE text
// (with its byte order mark) is read as UTF-8, lines end in LF or CRLF. The header line is
// not required: a file without one is read the same. "[-KEY]" deletes KEY and its subkeys
// and "NAME"=- deletes a value; a later definition replaces an earlier one. A malformed line
// (a bad escape in a string, anything but 1 to 8 hex digits after dword:, ...) is skipped
// and the rest of the file still counts; a malformed "[" line ends the current section.
// Pure and linear in the size of the text; it never reads outside `fileText`. On true, *form
// (when given) says how the data was written.
[[nodiscard]] bool FindRegistryValue(std::string_view fileText, std::string_view keyPath,
                                     std::string_view valueName, std::vector<std::uint8_t> &data,
                                     RegistryDataForm *form = nullptr);

}  // namespace tandril::posix
