#include "cups/device_uri.h"

#include "base/ascii_text.h"
#include "base/port_names.h"
#include "common/escape.h"

namespace tandril::cups {
namespace {

constexpr std::string_view kScheme = "tandril://";

DeviceUri Refuse(std::string_view uri, std::string_view why) {
  DeviceUri result;
  result.error = "bad device URI \"" + host::EscapeText(uri) + "\": " + std::string(why) +
                 " (use tandril://LPT1, tandril://LPT2 or tandril://LPT3)";
  return result;
}

}  // namespace

DeviceUri ParseDeviceUri(std::string_view uri) {
  if (!EqualsIgnoringCase(uri.substr(0, kScheme.size()), kScheme)) {
    return Refuse(uri, "not a tandril:// URI");
  }
  std::string_view port = uri.substr(kScheme.size());
  if (!port.empty() && port.back() == '/') {
    port.remove_suffix(1);
  }
  const int index = port.ends_with(':') ? -1 : ParsePortName(port);
  if (index < 0) {
    return Refuse(uri, "the port must be LPT1, LPT2 or LPT3");
  }
  DeviceUri result;
  result.ok = true;
  result.index = index;
  return result;
}

std::string DeviceUriFor(int index) {
  return std::string(kScheme) + PortNameFor(index);
}

std::string PortNameFor(int index) {
  return std::string(kPortNames[index]);
}

}  // namespace tandril::cups
