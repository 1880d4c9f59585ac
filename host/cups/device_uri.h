// The backend's device URIs: tandril://LPT1 .. tandril://LPT3 name a port.
#pragma once

#include <string>
#include <string_view>

namespace tandril::cups {

struct DeviceUri {
  bool ok = false;
  int index = -1;     // 0..2 when ok
  std::string error;  // one line when !ok
};

// The scheme and the port name compare ignoring ASCII letter case; one trailing slash is
// allowed. Anything else (another scheme, LPT4, a path, a query, a user or a port number)
// is refused: such a URI can never work, whatever is attached.
[[nodiscard]] DeviceUri ParseDeviceUri(std::string_view uri);

// The index 0..2 of a port name as the database keeps it: LPT1..LPT3 in any letter case,
// with or without one trailing colon. -1 for anything else.
[[nodiscard]] int PortIndexFromName(std::string_view name);

// "tandril://LPTn" for port index 0..2.
[[nodiscard]] std::string DeviceUriFor(int index);

// "LPTn" for port index 0..2.
[[nodiscard]] std::string PortNameFor(int index);

}  // namespace tandril::cups
