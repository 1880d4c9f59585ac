#include "ports/target.h"

#include <limits.h>

#include <string>

#include "base/ascii_text.h"
#include "ports/port_identity.h"

namespace tandril::ports {
namespace {

ParsedTarget Bad(std::string text) {
  return {Outcome{Reason::kBadTarget, 0, std::move(text)}, NodeTarget{}};
}

bool StartsWithIgnoringCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && EqualsIgnoringCase(text.substr(0, prefix.size()), prefix);
}

// %XX decoded; false for a broken escape or one that gives a zero byte.
bool PercentDecoded(std::string_view text, std::string &out) {
  out.clear();
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out.push_back(text[i]);
      continue;
    }
    const int high = i + 1 < text.size() ? AsciiHexValue(text[i + 1]) : -1;
    const int low = i + 2 < text.size() ? AsciiHexValue(text[i + 2]) : -1;
    if (high < 0 || low < 0 || (high == 0 && low == 0)) {
      return false;
    }
    out.push_back(static_cast<char>(high * 16 + low));
    i += 2;
  }
  return true;
}

bool IsHostCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_';
}

ParsedTarget ParseSocket(std::string_view value) {
  std::string_view rest = value.substr(kSocketScheme.size());
  SocketTarget socket;
  const std::size_t query = rest.find('?');
  const std::string_view authority = rest.substr(0, query);
  std::string_view port;
  if (!authority.empty() && authority.front() == '[') {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos) {
      return Bad("an IPv6 address without its closing bracket");
    }
    const std::string_view address = authority.substr(1, close - 1);
    for (const char c : address) {
      if (AsciiHexValue(c) < 0 && c != ':' && c != '.') {
        return Bad("not an IPv6 address between the brackets");
      }
    }
    if (address.find(':') == std::string_view::npos) {
      return Bad("not an IPv6 address between the brackets");
    }
    socket.host = address;
    const std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') {
        return Bad("text after the IPv6 address that is no port");
      }
      port = after.substr(1);
      if (port.empty()) {
        return Bad("a colon without a port number");
      }
    }
  } else {
    const std::size_t colon = authority.find(':');
    socket.host = authority.substr(0, colon);
    if (colon != std::string_view::npos) {
      port = authority.substr(colon + 1);
      if (port.empty()) {
        return Bad("a colon without a port number");
      }
    }
    for (const char c : socket.host) {
      if (!IsHostCharacter(c)) {
        return Bad("a host name may hold only letters, digits, '-', '.' and '_'");
      }
    }
  }
  if (socket.host.empty()) {
    return Bad("no host");
  }
  if (!port.empty()) {
    unsigned number = 0;
    for (const char c : port) {
      if (c < '0' || c > '9' || number > 65535) {
        return Bad("the port is not a number from 1 to 65535");
      }
      number = number * 10 + static_cast<unsigned>(c - '0');
    }
    if (number == 0 || number > 65535) {
      return Bad("the port is not a number from 1 to 65535");
    }
    socket.port = static_cast<std::uint16_t>(number);
  }
  if (query != std::string_view::npos) {
    const std::string_view options = rest.substr(query + 1);
    if (!StartsWithIgnoringCase(options, "id=")) {
      return Bad("the only option is id=DEVICE-ID");
    }
    if (!PercentDecoded(options.substr(3), socket.deviceId)) {
      return Bad("a broken %XX escape in the device ID");
    }
    // The core takes it as from a cable: 1 to 255 bytes of text.
    if (socket.deviceId.empty() || socket.deviceId.size() > kSocketDeviceIdMax) {
      return Bad("id= needs a device ID of 1 to 255 bytes");
    }
    for (const char c : socket.deviceId) {
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
        return Bad("a control character in the device ID");
      }
    }
  }
  return {Outcome{}, std::move(socket)};
}

ParsedTarget ParseIdentity(std::string_view value) {
  const posix::IdentityParse parse = posix::ParsePortIdentity(value);
  if (parse.error != posix::IdentityError::kNone) {
    std::string text(posix::IdentityErrorText(parse.error));
    if (!parse.term.empty()) {
      text += ": " + std::string(parse.term);
    }
    return Bad(std::move(text));
  }
  IdentityTarget identity;
  identity.value = value;
  identity.manufacturer = parse.identity.manufacturer;
  identity.model = parse.identity.model;
  identity.serial = parse.identity.serial;
  identity.usbPath = parse.identity.usbPath;
  identity.usbSerial = parse.identity.usbSerial;
  return {Outcome{}, std::move(identity)};
}

ParsedTarget Parse(std::string_view value) {
  value = value.substr(0, value.find('\0'));
  if (posix::IsIdentityValue(value)) {
    return ParseIdentity(value);
  }
  if (StartsWithIgnoringCase(value, kSocketScheme)) {
    return ParseSocket(value);
  }
  if (value.empty() || value.front() != '/') {
    return Bad("not an absolute path");
  }
  if (value.size() >= PATH_MAX) {
    return Bad("longer than any path can be");
  }
  return {Outcome{}, NodeTarget{std::string(value)}};
}

}  // namespace

ParsedTarget ParseTarget(std::string_view value) {
  try {
    return Parse(value);
  } catch (...) {
    return {Outcome{Reason::kFailed, 0, "out of memory"}, NodeTarget{}};
  }
}

std::string_view TargetKind(const Target &target) noexcept {
  switch (target.index()) {
    case 0:
      return "device node";
    case 1:
      return "printer identity";
    case 2:
      return "network printer";
    default:
      return "USB printer";
  }
}

std::string TargetText(const Target &target) {
  if (const auto *node = std::get_if<NodeTarget>(&target)) {
    return node->path;
  }
  if (const auto *identity = std::get_if<IdentityTarget>(&target)) {
    return identity->value;
  }
  if (const auto *socket = std::get_if<SocketTarget>(&target)) {
    const bool v6 = socket->host.find(':') != std::string::npos;
    return (v6 ? "[" + socket->host + "]" : socket->host) + ":" + std::to_string(socket->port);
  }
  const auto *usb = std::get_if<UsbTarget>(&target);
  return usb != nullptr ? "usb:" + usb->usbPath : std::string();
}

}  // namespace tandril::ports
