#include "cups/device_uri.h"

#include "base/ascii_text.h"
#include "cli/escape.h"

namespace tandril::cups {
namespace {

constexpr std::string_view kScheme = "tandril://";
constexpr int kPortCount = 3;

DeviceUri Refuse(std::string_view uri, std::string_view why) {
  DeviceUri result;
  result.error = "bad device URI \"" + cli::EscapeText(uri) + "\": " + std::string(why) +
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
  const int index = port.ends_with(':') ? -1 : PortIndexFromName(port);
  if (index < 0) {
    return Refuse(uri, "the port must be LPT1, LPT2 or LPT3");
  }
  DeviceUri result;
  result.ok = true;
  result.index = index;
  return result;
}

int PortIndexFromName(std::string_view name) {
  if (name.ends_with(':')) {
    name.remove_suffix(1);
  }
  if (name.size() != 4 || !EqualsIgnoringCase(name.substr(0, 3), "lpt") || name[3] < '1' ||
      name[3] > '0' + kPortCount) {
    return -1;
  }
  return name[3] - '1';
}

std::string DeviceUriFor(int index) {
  return std::string(kScheme) + PortNameFor(index);
}

std::string PortNameFor(int index) {
  return "LPT" + std::to_string(index + 1);
}

}  // namespace tandril::cups
