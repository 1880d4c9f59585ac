/*
 * Turns a port-map value that starts with kIdentityPrefix into a PortIdentity, and tests whether a
 * printer fits one. ParsePortIdentity cuts the rest of the value into KEY:text pairs with
 * ForEachDeviceIdPair, the same splitter HasField runs over a printer's device ID, so both sides
 * share one syntax and one key table. MatchesIdentity then compares the filled fields only. A
 * parsed identity holds views, not copies: the value's text must outlive it.
 */
#include "ports/port_identity.h"

#include <array>

#include "base/ascii_text.h"
#include "base/device_id.h"

namespace tandril::posix {
namespace {

// Spellings that share a term share a field, so "SN:1;SERN:2" is refused as a repeated key instead
// of one silently winning.
enum class Term { kManufacturer, kModel, kSerial, kUsb, kUsbSerial, kUnknown };

struct KeyName {
  std::string_view name;
  Term term;
};

// Every spelling a key may have, in a value and in a device ID alike.
constexpr std::array<KeyName, 8> kKeys = {{
    {"MFG", Term::kManufacturer},
    {"MANUFACTURER", Term::kManufacturer},
    {"MDL", Term::kModel},
    {"MODEL", Term::kModel},
    {"SN", Term::kSerial},
    {"SERN", Term::kSerial},
    {"USB", Term::kUsb},
    {"USBSN", Term::kUsbSerial},
}};

Term TermOf(std::string_view key) {
  for (const KeyName &k : kKeys) {
    if (EqualsIgnoringCase(key, k.name)) {
      return k.term;
    }
  }
  return Term::kUnknown;
}

// A term with nothing in it before the last ";" ("MFG:ZQ;;MDL:x", ";SN:1"): only a final ";"
// may stand alone, as the value's syntax says, so a slip of the fingers is not taken as meant.
bool HasEmptyTerm(std::string_view text) {
  // Each pass tests the text before the next ";" and cuts it off. "MFG:ZQ;;MDL:x" passes "MFG:ZQ",
  // then finds nothing before the second ";" and returns true. What follows the last ";" is never
  // tested, which is what lets "MFG:ZQ;" through.
  for (std::size_t end = text.find(';'); end != std::string_view::npos; end = text.find(';')) {
    if (TrimmedField(text.substr(0, end)).empty()) {
      return true;
    }
    text.remove_prefix(end + 1);
  }
  return false;
}

// Empty text is no number; IsUsbPath relies on this to refuse "-1", "1-" and "1-1..2".
bool IsDigits(std::string_view text) {
  if (text.empty()) {
    return false;
  }
  for (const char c : text) {
    if (c < '0' || c > '9') {
      return false;
    }
  }
  return true;
}

// BUS-PORT[.PORT]...: how the kernel names a USB device by where it is plugged in.
bool IsUsbPath(std::string_view path) {
  const std::size_t dash = path.find('-');
  if (dash == std::string_view::npos || !IsDigits(path.substr(0, dash))) {
    return false;
  }
  // For "1-1.4" this starts as "1.4": "1" passes, the dot is skipped, "4" passes, and with no dot
  // left the path is good. A trailing dot leaves an empty last part, which fails.
  std::string_view ports = path.substr(dash + 1);
  while (true) {
    const std::size_t dot = ports.find('.');
    if (!IsDigits(ports.substr(0, dot))) {
      return false;
    }
    if (dot == std::string_view::npos) {
      return true;
    }
    ports = ports.substr(dot + 1);
  }
}

// Points into the caller's identity, so the parser can both test for a repeat and store through
// it. Null means the key is unknown.
std::string_view *FieldFor(PortIdentity &identity, Term term) {
  switch (term) {
    case Term::kManufacturer:
      return &identity.manufacturer;
    case Term::kModel:
      return &identity.model;
    case Term::kSerial:
      return &identity.serial;
    case Term::kUsb:
      return &identity.usbPath;
    case Term::kUsbSerial:
      return &identity.usbSerial;
    case Term::kUnknown:
      break;
  }
  return nullptr;
}

// A pair of the device ID gives `term` the value `wanted`.
bool HasField(std::string_view deviceId, Term term, std::string_view wanted) {
  // A pair that does not fit lets the scan go on, so a device ID that gives a key twice, or under
  // two spellings, matches when either value does.
  bool found = false;
  ForEachDeviceIdPair(deviceId, [&](std::string_view key, std::string_view value) {
    found = TermOf(key) == term && EqualsIgnoringCase(value, wanted);
    return !found;
  });
  return found;
}

}  // namespace

bool IsIdentityValue(std::string_view value) noexcept {
  return StartsWithIgnoringCase(value, kIdentityPrefix);
}

IdentityParse ParsePortIdentity(std::string_view value) noexcept {
  IdentityParse parse;
  if (!IsIdentityValue(value)) {
    parse.error = IdentityError::kNoTerms;
    return parse;
  }
  // Tells a value with no pairs at all from one whose pairs were all good, since both leave the
  // error at kNone.
  bool any = false;
  ForEachDeviceIdPair(value.substr(kIdentityPrefix.size()),
                      [&](std::string_view key, std::string_view text) {
                        any = true;
                        const Term term = TermOf(key);
                        std::string_view *field = FieldFor(parse.identity, term);
                        // The order of these tests decides which error is reported. An empty key
                        // is also an unknown one, so it is tested first, and the null test must
                        // come before `field` is dereferenced.
                        if (key.empty()) {
                          parse.error = IdentityError::kNoKey;
                        } else if (field == nullptr) {
                          parse.error = IdentityError::kUnknownKey;
                        } else if (!field->empty()) {
                          parse.error = IdentityError::kRepeatedKey;
                        } else if (text.empty()) {
                          parse.error = IdentityError::kEmptyValue;
                        } else if (term == Term::kUsb && !IsUsbPath(text)) {
                          parse.error = IdentityError::kBadUsbPath;
                        } else {
                          *field = text;
                          return true;
                        }
                        // Names the term at fault for the message: its key or, when it has none,
                        // its text. Returning false stops at the first error, so a later pair
                        // cannot overwrite it.
                        parse.term = key.empty() ? text : key;
                        return false;
                      });
  if (parse.error == IdentityError::kNone && !any) {
    parse.error = IdentityError::kNoTerms;
  }
  // Runs only after the pairs parsed well, so a more exact error found there is kept.
  if (parse.error == IdentityError::kNone && HasEmptyTerm(value.substr(kIdentityPrefix.size()))) {
    parse.error = IdentityError::kNoKey;
    parse.term = ";;";
  }
  // A failed parse may have filled some fields already; clearing them keeps callers from matching
  // on half an identity. The error and the term stay.
  if (parse.error != IdentityError::kNone) {
    parse.identity = {};
  }
  return parse;
}

std::string_view IdentityErrorText(IdentityError error) noexcept {
  switch (error) {
    case IdentityError::kNone:
      return "valid";
    case IdentityError::kNoTerms:
      return "no terms after printer:";
    case IdentityError::kNoKey:
      return "a term without KEY:";
    case IdentityError::kUnknownKey:
      return "an unknown key (use MFG, MDL, SN, USBSN or USB)";
    case IdentityError::kRepeatedKey:
      return "a key given twice";
    case IdentityError::kEmptyValue:
      return "a key without a value";
    case IdentityError::kBadUsbPath:
      return "a USB path that is not BUS-PORT[.PORT...] (as 1-1.4)";
  }
  return "invalid";
}

// Every field that is set must fit, and an empty one is not tested. An identity with no fields
// would thus fit any printer, so check the parse error before calling this.
bool MatchesIdentity(const PortIdentity &identity, std::string_view deviceId,
                     std::string_view usbPath, std::string_view usbSerial) noexcept {
  if (!identity.usbPath.empty() && identity.usbPath != usbPath) {
    return false;
  }
  // A USB serial number counts only for a printer with a USB path. It is compared trimmed and
  // without regard to case, while the path above must be equal byte for byte.
  if (!identity.usbSerial.empty() &&
      (usbPath.empty() || !EqualsIgnoringCase(identity.usbSerial, TrimmedField(usbSerial)))) {
    return false;
  }
  const std::array<std::pair<Term, std::string_view>, 3> terms = {{
      {Term::kManufacturer, identity.manufacturer},
      {Term::kModel, identity.model},
      {Term::kSerial, identity.serial},
  }};
  for (const auto &[term, wanted] : terms) {
    if (!wanted.empty() && !HasField(deviceId, term, wanted)) {
      return false;
    }
  }
  return true;
}

}  // namespace tandril::posix
