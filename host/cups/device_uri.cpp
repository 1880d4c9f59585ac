/*
 * Turns a device URI into a port index and back; a refusal leaves ok false and index at -1, and
 * its error ends with the forms that are accepted.
 */
#include "cups/device_uri.h"

#include "base/ascii_text.h"
#include "base/port_names.h"
#include "common/escape.h"

namespace tandril::cups {
namespace {

constexpr std::string_view kScheme = "tandril://";
constexpr std::string_view kUse = "use tandril://LPT1, tandril://LPT2 or tandril://LPT3";

DeviceUri Refuse(std::string_view uri, std::string_view why) {
  DeviceUri result;
  result.error = "bad device URI \"" + std::string(uri) + "\": " + std::string(why) + " (" +
                 std::string(kUse) + ")";
  return result;
}

}  // namespace

DeviceUri ParseDeviceUri(std::string_view uri) {
  if (!EqualsIgnoringCase(uri.substr(0, kScheme.size()), kScheme)) {
    return Refuse(uri, "not a tandril:// URI");
  }
  // The prefix matched, so the URI has at least the scheme's 10 characters and this substr cannot
  // throw.
  std::string_view port = uri.substr(kScheme.size());
  if (!port.empty() && port.back() == '/') {
    port.remove_suffix(1);
  }
  // ParsePortName allows a trailing colon, which a URI may not have, so LPT1: is refused before it
  // is asked.
  const int index = port.ends_with(':') ? -1 : ParsePortName(port);
  if (index < 0) {
    return Refuse(uri, "the port must be LPT1, LPT2 or LPT3");
  }
  DeviceUri result;
  result.ok = true;
  result.index = index;
  return result;
}

DeviceUri ParseGivenDeviceUri(const char *given) {
  if (given == nullptr) {
    DeviceUri result;
    result.error = "DEVICE_URI is not set (cupsd sets it to the queue's device URI; " +
                   std::string(kUse) + ")";
    return result;
  }
  return ParseDeviceUri(given);
}

std::string DeviceUriFor(int index) {
  return std::string(kScheme) + PortNameFor(index);
}

// The table is indexed unchecked: pass 0..2, not the -1 of a refused URI.
std::string PortNameFor(int index) {
  return std::string(kPortNames[index]);
}

}  // namespace tandril::cups
