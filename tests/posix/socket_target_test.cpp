// The socket:// port value: what each form names, and what is refused with which reason.
#include <gtest/gtest.h>

#include "net/socket_target.h"

namespace tandril::net {
namespace {

// One accepted value and what it must parse to. `host` is the bare host, without an IPv6 literal's
// brackets; `text` is what TargetText makes of the result, brackets and port put back and the
// device ID left out.
struct Good {
  const char *value;
  HostForm form;
  const char *host;
  std::uint16_t port;
  const char *deviceId;
  const char *text;
};

TEST(SocketTarget, FormsThatNameAPrinter) {
  // The rows also pin down the edges: the scheme in capitals, a lone slash after the port, a
  // name's final dot kept, both end ports 1 and 65535, and a question mark inside the device ID,
  // which stays part of it.
  const Good cases[] = {
      {"socket://printer.example", HostForm::kName, "printer.example", 9100, "",
       "printer.example:9100"},
      {"SOCKET://printer.example:9101", HostForm::kName, "printer.example", 9101, "",
       "printer.example:9101"},
      {"socket://192.0.2.7", HostForm::kIpv4, "192.0.2.7", 9100, "", "192.0.2.7:9100"},
      {"socket://127.0.0.1:1/", HostForm::kIpv4, "127.0.0.1", 1, "", "127.0.0.1:1"},
      {"socket://[::1]:65535", HostForm::kIpv6, "::1", 65535, "", "[::1]:65535"},
      {"socket://[fe80::1]", HostForm::kIpv6, "fe80::1", 9100, "", "[fe80::1]:9100"},
      {"socket://lp-3.office.", HostForm::kName, "lp-3.office.", 9100, "", "lp-3.office.:9100"},
      {"socket://host?id=MFG:ZQ;MDL:ZQ Marlin;CMD:PJL;", HostForm::kName, "host", 9100,
       "MFG:ZQ;MDL:ZQ Marlin;CMD:PJL;", "host:9100"},
      {"socket://[::1]:9100?id=MDL:A?B;", HostForm::kIpv6, "::1", 9100, "MDL:A?B;", "[::1]:9100"},
  };
  for (const Good &c : cases) {
    SCOPED_TRACE(c.value);
    const TargetParse parse = ParseSocketTarget(c.value);
    // A refused value stops the test here, before its target is read; the trace names the row.
    ASSERT_EQ(parse.error, TargetError::kNone);
    EXPECT_EQ(parse.target.form, c.form);
    EXPECT_EQ(parse.target.host, c.host);
    EXPECT_EQ(parse.target.port, c.port);
    EXPECT_EQ(parse.target.deviceId, c.deviceId);
    EXPECT_EQ(TargetText(parse.target), c.text);
  }
}

TEST(SocketTarget, RefusedValuesSayWhy) {
  // A single label of 254 letters, beyond both DNS limits: 63 for a label and 253 for a whole
  // name.
  const std::string longName(254, 'a');
  // One byte more than the longest device ID that is kept, which the last test checks at 255.
  const std::string longId = "?id=" + std::string(256, 'x');
  // The values are std::string because some are put together at run time from the long strings
  // above.
  const std::pair<std::string, TargetError> cases[] = {
      {"/dev/usb/lp0", TargetError::kNotSocket},
      {"socket:/host", TargetError::kNotSocket},
      {"socket://", TargetError::kNoHost},
      {"socket://:9100", TargetError::kNoHost},
      {"socket://" + longName, TargetError::kBadHost},
      {"socket://bad host", TargetError::kBadHost},
      {"socket://a..b", TargetError::kBadHost},
      {"socket://-lead", TargetError::kBadHost},
      {"socket://999.1.1.1", TargetError::kBadHost},
      {"socket://" + std::string(64, 'l') + ".example", TargetError::kBadHost},
      {"socket://::1", TargetError::kBadIpv6},
      {"socket://[::1", TargetError::kBadIpv6},
      {"socket://[printer]:9100", TargetError::kBadIpv6},
      {"socket://[::1]9100", TargetError::kBadPort},
      {"socket://host:", TargetError::kBadPort},
      {"socket://host:0", TargetError::kBadPort},
      {"socket://host:65536", TargetError::kBadPort},
      {"socket://host:91a0", TargetError::kBadPort},
      {"socket://host:+9100", TargetError::kBadPort},
      {"socket://host/queue", TargetError::kBadQuery},
      {"socket://host?name=x", TargetError::kBadQuery},
      {"socket://host?id=", TargetError::kBadDeviceId},
      {"socket://host" + longId, TargetError::kBadDeviceId},
      {"socket://host?id=MDL:a\nCMD:PJL;", TargetError::kBadDeviceId},
  };
  for (const auto &[value, error] : cases) {
    SCOPED_TRACE(value);
    EXPECT_EQ(ParseSocketTarget(value).error, error);
  }
  // Only the scheme counts here, in upper or lower case: the rest has spaces, which
  // ParseSocketTarget refuses in a host, as the "bad host" row shows.
  EXPECT_TRUE(IsSocketValue("Socket://anything at all"));
  EXPECT_FALSE(IsSocketValue("printer:MFG:ZQ;"));
}

TEST(SocketTarget, ADeviceIdOfExactly255BytesIsKept) {
  // The upper edge of the length rule: 255 bytes must come back whole, not cut short, while 256
  // are refused above.
  const std::string id(255, 'x');
  EXPECT_EQ(ParseSocketTarget("socket://h?id=" + id).target.deviceId, id);
}

}  // namespace
}  // namespace tandril::net
