// Which device each port is: the registry's Ports key, else the lp driver's node.
#pragma once

#include <string>

namespace tandril::posix {

enum class PortPathStatus {
  kOk,
  kInvalid,  // index outside 0..2, or a Ports value that is not a usable path
};

struct PortPath {
  PortPathStatus status;
  std::string path;
};

// Port `index` (0..2): the quoted-string value "LPT<index+1>" under
// HKEY_LOCAL_MACHINE\Software\Tandril\Ports (its bytes up to the first zero byte), else
// /dev/lp<index>. A value that is present but not an absolute path is refused rather than
// replaced by the default: the administrator meant some other device.
[[nodiscard]] PortPath DevicePathFor(int index);

}  // namespace tandril::posix
