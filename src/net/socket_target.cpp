#include "net/socket_target.h"

#include <arpa/inet.h>

#include <algorithm>

#include "base/ascii_text.h"

namespace tandril::net {
namespace {

constexpr std::string_view kIdQuery = "id=";

bool IsNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_';
}

// Takes a std::string because inet_pton needs a terminated text. Short forms such as 10.1 do not
// pass.
bool IsDottedIpv4(const std::string &host) {
  in_addr address{};
  return inet_pton(AF_INET, host.c_str(), &address) == 1;
}

// Labels of letters, digits, '-' (and '_', which some sites use), none empty, none over 63.
bool IsHostName(std::string_view host) {
  if (host.empty() || host.size() > kHostNameMax ||
      !std::all_of(host.begin(), host.end(), IsNameChar)) {
    return false;
  }
  std::size_t label = 0;
  // Runs one step past the end so the last label meets the same checks: "a..b" fails at its second
  // dot, "a." passes at the end.
  for (std::size_t i = 0; i <= host.size(); ++i) {
    if (i == host.size() || host[i] == '.') {
      // A trailing dot (the root) is allowed; an empty label elsewhere is not.
      if (label == 0 && !(i == host.size() && i > 0)) {
        return false;
      }
      if (label > 63) {
        return false;
      }
      label = 0;
    } else {
      ++label;
    }
  }
  return host.front() != '-';
}

// All digits, at most five of them, 1..65535.
bool ParsePort(std::string_view text, std::uint16_t &port) {
  // Five digits keep the sum at 99999 or less, so it cannot overflow. Leading zeros count: 09100
  // passes, 009100 does not.
  if (text.empty() || text.size() > 5) {
    return false;
  }
  std::uint32_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') {
      return false;
    }
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
  }
  if (value == 0 || value > 65535) {
    return false;
  }
  port = static_cast<std::uint16_t>(value);
  return true;
}

// Refuses control bytes and DEL; bytes from 0x80 up pass, which is why callers convert to unsigned
// char first.
bool IsIdByte(unsigned char c) {
  return c >= 0x20 && c != 0x7f;
}

// Returns a fresh target, so a host already filled in never accompanies an error.
TargetParse Failed(TargetError error) {
  return TargetParse{error, {}};
}

}  // namespace

bool IsSocketValue(std::string_view value) {
  return StartsWithIgnoringCase(value, kSocketScheme);
}

TargetParse ParseSocketTarget(std::string_view value) {
  if (!IsSocketValue(value)) {
    return Failed(TargetError::kNotSocket);
  }
  std::string_view rest = value.substr(kSocketScheme.size());
  std::string_view query;
  bool hasQuery = false;
  // The query goes first because a device ID may itself hold ':' or '/', which would upset the
  // searches below. Later question marks stay in the ID.
  if (const std::size_t mark = rest.find('?'); mark != std::string_view::npos) {
    hasQuery = true;
    query = rest.substr(mark + 1);
    rest = rest.substr(0, mark);
    // Unlike the scheme, this key is matched with its case.
    if (query.substr(0, kIdQuery.size()) != kIdQuery) {
      return Failed(TargetError::kBadQuery);
    }
  }
  // A single trailing slash is what people type after an authority; a path is not ours.
  if (!rest.empty() && rest.back() == '/') {
    rest.remove_suffix(1);
  }
  if (rest.find('/') != std::string_view::npos) {
    return Failed(TargetError::kBadQuery);
  }
  TargetParse parse;
  SocketTarget &target = parse.target;
  std::string_view portText;
  bool hasPort = false;
  if (!rest.empty() && rest.front() == '[') {
    const std::size_t close = rest.find(']');
    if (close == std::string_view::npos) {
      return Failed(TargetError::kBadIpv6);
    }
    // The bracket at position 0 puts close at 1 or more, so the length cannot wrap; "[]" gives an
    // empty host, which inet_pton refuses.
    target.host = std::string(rest.substr(1, close - 1));
    in6_addr address{};
    if (inet_pton(AF_INET6, target.host.c_str(), &address) != 1) {
      return Failed(TargetError::kBadIpv6);
    }
    target.form = HostForm::kIpv6;
    const std::string_view after = rest.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') {
        return Failed(TargetError::kBadPort);
      }
      hasPort = true;
      portText = after.substr(1);
    }
  } else {
    // Splitting at the last colon leaves one in the host of an unbracketed IPv6 address: "::1"
    // becomes host ":" and port "1", and is refused below.
    const std::size_t colon = rest.rfind(':');
    std::string_view host = rest;
    if (colon != std::string_view::npos) {
      host = rest.substr(0, colon);
      hasPort = true;
      portText = rest.substr(colon + 1);
    }
    if (host.empty()) {
      return Failed(TargetError::kNoHost);
    }
    if (host.find(':') != std::string_view::npos) {
      return Failed(TargetError::kBadIpv6);  // an IPv6 address needs its brackets
    }
    target.host = std::string(host);
    // Tested before the name check, which a dotted address would also pass, only to be refused as
    // numeric.
    if (IsDottedIpv4(target.host)) {
      target.form = HostForm::kIpv4;
    } else if (IsHostName(host)) {
      // All digits and dots but no valid address (999.1.1.1) is a typo, not a name.
      const bool numeric = std::all_of(host.begin(), host.end(),
                                       [](char c) { return (c >= '0' && c <= '9') || c == '.'; });
      if (numeric) {
        return Failed(TargetError::kBadHost);
      }
      target.form = HostForm::kName;
    } else {
      return Failed(TargetError::kBadHost);
    }
  }
  // "host:" sets hasPort with an empty text and fails here; without a colon the port keeps its
  // initial value.
  if (hasPort && !ParsePort(portText, target.port)) {
    return Failed(TargetError::kBadPort);
  }
  if (hasQuery) {
    const std::string_view id = query.substr(kIdQuery.size());
    if (id.empty() || id.size() > kValueDeviceIdMax ||
        !std::all_of(id.begin(), id.end(),
                     [](char c) { return IsIdByte(static_cast<unsigned char>(c)); })) {
      return Failed(TargetError::kBadDeviceId);
    }
    target.deviceId = std::string(id);
  }
  return parse;
}

// The host is stored without brackets, so they are put back here: ::1 with 9100 gives [::1]:9100.
// The device ID is left out.
std::string TargetText(const SocketTarget &target) {
  const std::string port = std::to_string(target.port);
  return target.form == HostForm::kIpv6 ? "[" + target.host + "]:" + port
                                        : target.host + ":" + port;
}

const char *TargetErrorText(TargetError error) {
  switch (error) {
    case TargetError::kNone:
      return "a network printer";
    case TargetError::kNotSocket:
      return "not a socket:// value";
    case TargetError::kNoHost:
      return "socket:// names no host";
    case TargetError::kBadHost:
      return "the host is neither a host name nor an IPv4 address";
    case TargetError::kBadIpv6:
      return "an IPv6 address must be written in brackets, as socket://[::1]:9100";
    case TargetError::kBadPort:
      return "the port must be a number from 1 to 65535";
    case TargetError::kBadQuery:
      return "only ?id=DEVICE-ID may follow the host and port";
    case TargetError::kBadDeviceId:
      return "?id= needs a device ID of 1 to 255 printable bytes";
  }
  return "not a socket:// value";
}

}  // namespace tandril::net
