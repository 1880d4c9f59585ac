// Which device each port is: the registry's Ports key, else the lp driver's node. A Ports
// value is a device path, or names the printer (port_identity.h), found among the printers
// attached now. The module opens what DevicePathFor says; host tools show what PortPathIn
// says of the same file.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "ports/attached_printers.h"
#include "ports/port_identity.h"
#include "ports/registry_reader.h"
#include "ports/target.h"

namespace tandril::posix {

struct UsbCalls;

enum class PortPathStatus {
  kOk,
  kInvalid,    // index outside 0..2, or a Ports value that is not a usable path or identity
  kNoMatch,    // an identity no attached printer has: the port is empty, as a missing node
  kAmbiguous,  // an identity that more than one attached printer has: the port fails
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
  kIdentity,      // the Ports value names the printer: resolved among the attached ones
  kBadIdentity,   // the Ports value is an identity that does not parse
  kBadTarget,     // the Ports value is of another form that does not parse (targetError says why)
};

struct PortPath {
  PortPathStatus status;
  std::string path;  // kOk: the device node, or the target as TargetText shows it; else empty
  PortPathOrigin origin;
  std::string identity{};  // kIdentity, kBadIdentity: the value as written
  IdentityError identityError = IdentityError::kNone;  // kBadIdentity: what is wrong
  std::vector<std::string> matches{};                  // kAmbiguous: every matching node, in order
  ports::Target target{};     // kOk: what a driver opens (a node, a network printer, ...)
  std::string targetError{};  // kBadTarget: what is wrong
};

// The nodes of the printers in `attached` that have `identity`, in their order.
[[nodiscard]] std::vector<std::string> MatchingNodes(const PortIdentity &identity,
                                                     const std::vector<AttachedPrinter> &attached);

// Port `index` (0..2) as the registry file read as `file` with `text` maps it: the quoted-
// string value "LPT<index+1>" under HKEY_LOCAL_MACHINE\Software\Tandril\Ports (its bytes
// up to the first zero byte), else /dev/lp<index>. An identity value is resolved among the
// printers attached now under `roots`, and the USB printers whose printer interface no
// kernel driver holds, as libusb sees them through `usb` (null: libusb itself when `roots`
// are the system's, none otherwise): one match is its node or its USB path ("usb:3-1"),
// none kNoMatch, more kAmbiguous. A value that is present but neither an absolute path nor a valid
// identity is refused rather than replaced by the default: the administrator meant some other
// device. Never throws (out of memory refuses).
[[nodiscard]] PortPath PortPathIn(RegistryFile file, std::string_view text, int index,
                                  const KernelRoots &roots = KernelRoots{},
                                  const UsbCalls *usb = nullptr);

// Which driver reaches a resolved target, for a person and for scripts: "usblp" (the USB
// printer class driver's node), "lp" (the parallel port's), "libusb" (a USB printer no
// kernel driver holds), "socket" (a network printer), "file" (any other node).
[[nodiscard]] std::string_view DriverName(const ports::Target &target) noexcept;

// PortPathIn of the registry file as the module reads it now.
[[nodiscard]] PortPath DevicePathFor(int index);

}  // namespace tandril::posix
