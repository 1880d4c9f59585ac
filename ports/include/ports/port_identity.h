// A port named by the printer on it instead of by a device node: a Ports value such as
// "printer:MFG:ZQ;SN:0001" or "printer:USB:1-1.4". Pure functions over texts: nothing here
// reads a file, so the parser can be fed anything.
#pragma once

#include <string_view>

namespace tandril::posix {

// What marks a Ports value as an identity (compared ignoring letter case); any other value
// is a device path.
inline constexpr std::string_view kIdentityPrefix = "printer:";

// The terms of an identity; an empty term matches any printer. The views point into the
// value that was parsed.
struct PortIdentity {
  std::string_view manufacturer;  // MFG (or MANUFACTURER) of the device ID
  std::string_view model;         // MDL (or MODEL)
  std::string_view serial;        // SN (or SERN)
  std::string_view usbPath;       // USB: the USB device's topology path, as in "1-1.4"
  std::string_view usbSerial;     // USBSN: the USB device's serial string (iSerialNumber)
};

enum class IdentityError {
  kNone,
  kNoTerms,      // nothing after the prefix
  kNoKey,        // a term without "KEY:"
  kUnknownKey,   // a key other than MFG, MANUFACTURER, MDL, MODEL, SN, SERN, USBSN, USB
  kRepeatedKey,  // one term given twice (MFG and MANUFACTURER count as one)
  kEmptyValue,   // "KEY:" with nothing after it
  kBadUsbPath,   // a USB value that is not BUS-PORT[.PORT]... in digits
};

struct IdentityParse {
  IdentityError error = IdentityError::kNone;
  PortIdentity identity;
  std::string_view term;  // the term at fault, unless kNone
};

// The value starts with kIdentityPrefix.
[[nodiscard]] bool IsIdentityValue(std::string_view value) noexcept;

// Parses "printer:TERM;TERM;...": each term is KEY:VALUE as in a device ID, spaces around
// keys and values are dropped, a final ";" is optional, keys ignore letter case. A value
// may hold ":" but not ";". `value` must be an identity value (IsIdentityValue).
[[nodiscard]] IdentityParse ParsePortIdentity(std::string_view value) noexcept;

// What is wrong, for one line a person reads ("unknown key"...).
[[nodiscard]] std::string_view IdentityErrorText(IdentityError error) noexcept;

// Every term of `identity` holds for a printer with `deviceId` (an IEEE 1284 device ID of
// KEY:value; pairs) on USB device `usbPath` (empty: not on USB). A term holds when a pair
// of its key or an alias (MANUFACTURER for MFG, MODEL for MDL, SERN for SN) has its value;
// values compare ignoring ASCII letter case and the spaces around them, the USB path
// exactly. USBSN holds when the USB device's serial string `usbSerial` is its value
// (ignoring letter case): for printers whose device ID carries no serial number.
[[nodiscard]] bool MatchesIdentity(const PortIdentity &identity, std::string_view deviceId,
                                   std::string_view usbPath,
                                   std::string_view usbSerial = {}) noexcept;

}  // namespace tandril::posix
