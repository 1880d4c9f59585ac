// The backend's device URIs: tandril://LPT1 .. tandril://LPT3 name a port.
#pragma once

#include <string>
#include <string_view>

namespace tandril::cups {

struct DeviceUri {
  bool ok = false;
  int index = -1;     // 0..2 when ok
  std::string error;  // when !ok: what is wrong, the URI as given (Say escapes it)
};

// The scheme and the port name compare ignoring ASCII letter case (the port names' rule,
// port/port_names.h, without its optional colon); one trailing slash is allowed. Anything else
// (another scheme, LPT4, a path, a query, a user or a port number) is refused: such a URI can never
// work, whatever is attached.
[[nodiscard]] DeviceUri ParseDeviceUri(std::string_view uri);

// The queue's device URI as given (DEVICE_URI, or cupsd's argv[0] when that is a URI; null
// when there is none), checked by ParseDeviceUri; a missing one says where it comes from.
[[nodiscard]] DeviceUri ParseGivenDeviceUri(const char *given);

// "tandril://LPTn" for port index 0..2.
[[nodiscard]] std::string DeviceUriFor(int index);

// "LPTn" for port index 0..2.
[[nodiscard]] std::string PortNameFor(int index);

}  // namespace tandril::cups
