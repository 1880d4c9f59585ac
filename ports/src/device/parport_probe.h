// The device ID where the driver has no device-ID request: the parallel-port lp driver.
// The kernel's parport layer keeps what it read from the printer when the port came up,
// in /proc/sys/dev/parport/parportN/autoprobe*, one "KEY:value;" line per field.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

#include "base/device_id.h"

namespace tandril::posix {

// The parport number a device's sysfs path lies under (its last "parportN" component),
// or -1 when there is none.
[[nodiscard]] int ParportFromSysfsPath(std::string_view path);

// The parport the lp device of `minorNumber` is attached to, from the sysfs tree at
// `sysRoot` ("/sys"): the parport bus's "parportN/lp.MINOR" entry, else a "parportN" in the
// device's own path, else the minor number itself.
[[nodiscard]] int ParportForLp(const char *sysRoot, unsigned minorNumber);

// The descriptor is a character device of the parallel-port lp driver.
[[nodiscard]] bool IsLpDevice(int fd);

// The autoprobe lines as one device-ID text of "KEY:value;" pairs: line breaks and zero
// bytes dropped, a missing final ";" added, lines without a colon skipped. Cut to
// text.size(); returns the bytes stored.
[[nodiscard]] std::size_t RebuildAutoprobe(std::string_view autoprobe, std::span<char> text);

// The autoprobe text the kernel kept for parport `parport`, read from the proc tree at
// `procRoot` ("/proc") and rebuilt into `text`; 0 when it kept nothing.
[[nodiscard]] std::size_t ReadAutoprobeText(const char *procRoot, int parport,
                                            std::span<char> text);

// For a descriptor of an lp character device: its parport's autoprobe text. Fails for any
// other descriptor, or when the kernel kept nothing.
[[nodiscard]] DeviceIdReply ReadParportDeviceId(int fd, std::span<char> text);

}  // namespace tandril::posix
