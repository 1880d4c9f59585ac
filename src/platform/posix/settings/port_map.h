// Which device each port is: the registry's Ports key, else the lp driver's node. The module
// opens what DevicePathFor says; host tools show what PortPathIn says of the same file.
#pragma once

#include <string>
#include <string_view>

#include "platform/posix/settings/registry_reader.h"

namespace tandril::posix {

enum class PortPathStatus {
  kOk,
  kInvalid,  // index outside 0..2, or a Ports value that is not a usable path
};

// Where the answer came from, or why there is none.
enum class PortPathOrigin {
  kDefault,       // no Ports value: the lp driver's node
  kRegistry,      // the Ports value
  kNotText,       // the Ports value is no text: a dword, or hex without a zero byte
  kNotAbsolute,   // the Ports value is empty or a relative path
  kTooLong,       // the Ports value is longer than any path can be
  kUnusableFile,  // the registry file is unusable: the map may name another device
  kBadIndex,      // not a port
};

struct PortPath {
  PortPathStatus status;
  std::string path;  // empty unless kOk
  PortPathOrigin origin;
};

// Port `index` (0..2) as the registry file read as `file` with `text` maps it: the quoted-
// string value "LPT<index+1>" under HKEY_LOCAL_MACHINE\Software\Tandril\Ports (its bytes
// up to the first zero byte), else /dev/lp<index>. A value that is present but not an
// absolute path is refused rather than replaced by the default: the administrator meant
// some other device. Never throws (out of memory refuses).
[[nodiscard]] PortPath PortPathIn(RegistryFile file, std::string_view text, int index);

// PortPathIn of the registry file as the module reads it now.
[[nodiscard]] PortPath DevicePathFor(int index);

}  // namespace tandril::posix
