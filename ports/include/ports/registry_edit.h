// Editing a registry export file's text: set one value, keeping every other line. Host tools
// edit the settings through it; it reads the lines with the very syntax of the module's
// reader beside it, so what it writes is what the module reads.
#pragma once

#include <string>
#include <string_view>

namespace tandril::posix {

// True when SetRegistryValue can write `valueName` under `keyPath` as `data`: `data` is one
// value text that reads as bytes (not "-"), `keyPath` is a key (not empty, not starting with
// "-"), and none of the three holds a control character (so no line end either) or anything
// but well-formed UTF-8. What comes from outside can thus never start a line or a section.
[[nodiscard]] bool IsWritableRegistryValue(std::string_view keyPath, std::string_view valueName,
                                           std::string_view data);

// Returns `fileText` with `valueName` under `keyPath` (a full path such as
// "HKEY_LOCAL_MACHINE\\Software\\Tandril\\Ports"; "" names the default value @) set to
// `data`, written as registry-file value text (for example "dword:00000001" or
// QuoteRegistryString("/dev/usb/lp0")). The last live definition of the value is replaced in
// place; else the value goes at the end of the key's last section; else a new section goes
// at the end. Every other line stays byte for byte as it was; new lines take the file's line
// end (CRLF when its first line ends so) and UTF-16LE text stays UTF-16LE. Empty input gets
// a header first. When !IsWritableRegistryValue(keyPath, valueName, data), returns
// `fileText` unchanged. FindRegistryValue reads the result back as the bytes of `data`.
[[nodiscard]] std::string SetRegistryValue(std::string_view fileText, std::string_view keyPath,
                                           std::string_view valueName, std::string_view data);

// Returns `fileText` without `valueName` under `keyPath`: every line that defines it since the
// key's last deletion is dropped, so the reader finds it missing; every other line stays
// byte for byte. A value that is not there leaves the text as it was.
[[nodiscard]] std::string RemoveRegistryValue(std::string_view fileText, std::string_view keyPath,
                                              std::string_view valueName);

// The value text for a quoted string: quotes added, backslashes and quotes escaped. Returns
// "" (which SetRegistryValue refuses) when `text` holds a control character, a line end
// included, or is not well-formed UTF-8: such a text cannot be stored.
[[nodiscard]] std::string QuoteRegistryString(std::string_view text);

}  // namespace tandril::posix
