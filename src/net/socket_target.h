// A network printer's port value: socket://HOST[:PORT][?id=DEVICE-ID].
//
// HOST is a host name, an IPv4 address or an IPv6 address in brackets; PORT is 1..65535,
// 9100 (the raw printing port) when left out; the text after ?id= is the printer's IEEE 1284
// device ID as it stands, for a printer that cannot be asked for one. Pure text: nothing is
// resolved here.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tandril::net {

inline constexpr std::string_view kSocketScheme = "socket://";
inline constexpr std::uint16_t kDefaultPrinterPort = 9100;
// What a host name may be at most (RFC 1035: 253 characters written out).
inline constexpr std::size_t kHostNameMax = 253;
// A device ID in the value is handed on as one from a cable would be: at most 255 bytes.
inline constexpr std::size_t kValueDeviceIdMax = 255;

enum class HostForm {
  kName,  // a host name, resolved at each open
  kIpv4,  // dotted IPv4 address
  kIpv6,  // bracketed IPv6 address (the brackets are not part of `host`)
};

enum class TargetError {
  kNone,
  kNotSocket,   // does not start with socket:// (letter case of the scheme aside)
  kNoHost,      // nothing, or only a port, after socket://
  kBadHost,     // a name with characters no host name has, or too long
  kBadIpv6,     // brackets around something that is no IPv6 address, or unclosed
  kBadPort,     // a port that is empty, not decimal or outside 1..65535
  kBadQuery,    // something after ? other than id=..., or a path after the port
  kBadDeviceId  // an id= that is empty, longer than 255 bytes or holds control bytes
};

struct SocketTarget {
  HostForm form = HostForm::kName;
  std::string host;  // without brackets
  std::uint16_t port = kDefaultPrinterPort;
  std::string deviceId;  // empty unless ?id= gave one
};

struct TargetParse {
  TargetError error = TargetError::kNone;
  SocketTarget target;
};

// Whether `value` is meant as a network port (starts with socket://, any letter case), so
// a caller can tell a broken socket value from a path.
[[nodiscard]] bool IsSocketValue(std::string_view value);

[[nodiscard]] TargetParse ParseSocketTarget(std::string_view value);

// "HOST:PORT" as people read it: an IPv6 address in brackets.
[[nodiscard]] std::string TargetText(const SocketTarget &target);

// One line on what is wrong, for `tandril config port` and the reasons of an empty port.
[[nodiscard]] const char *TargetErrorText(TargetError error);

}  // namespace tandril::net
