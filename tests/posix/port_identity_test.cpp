// A port named by its printer: the value's parser and the match against device IDs, as pure
// functions over texts.
#include <gtest/gtest.h>

#include <string>

#include "ports/port_identity.h"

namespace tandril::posix {
namespace {

TEST(PortIdentityTest, ParsesTermsAndSaysWhichTermIsWrong) {
  struct Case {
    std::string value;
    IdentityError error;
    std::string term;  // the term at fault
    PortIdentity identity;
  };
  const Case cases[] = {
      {"printer:MFG:ZQ;MDL:ZQ Marlin;SN:0001",
       IdentityError::kNone,
       "",
       {"ZQ", "ZQ Marlin", "0001", "", ""}},
      // Letter case of the prefix and keys, spaces, the long key names, a final ";".
      {"PRINTER: manufacturer : ZQ ; Sern:A1 ;",
       IdentityError::kNone,
       "",
       {"ZQ", "", "A1", "", ""}},
      {"printer:model:a:b", IdentityError::kNone, "", {"", "a:b", "", "", ""}},
      {"printer:USB:1-1.4.2;MFG:ZQ", IdentityError::kNone, "", {"ZQ", "", "", "1-1.4.2", ""}},
      {"printer:usb:12-3", IdentityError::kNone, "", {"", "", "", "12-3", ""}},
      {"printer:USBSN: X9 ;MDL:m", IdentityError::kNone, "", {"", "m", "", "", "X9"}},
      {"printer:USBSN:1;usbsn:2", IdentityError::kRepeatedKey, "usbsn", {}},
      {"printer:", IdentityError::kNoTerms, "", {}},
      {"printer: ; ;", IdentityError::kNoTerms, "", {}},
      {"printer:ZQ", IdentityError::kNoKey, "ZQ", {}},
      {"printer:MFG:ZQ;:x", IdentityError::kNoKey, "x", {}},
      // Only a final ";" may stand alone.
      {"printer:MFG:ZQ;;MDL:x", IdentityError::kNoKey, ";;", {}},
      {"printer:;SN:1", IdentityError::kNoKey, ";;", {}},
      {"printer:SN:1; ;", IdentityError::kNoKey, ";;", {}},
      {"printer:CMD:PJL", IdentityError::kUnknownKey, "CMD", {}},
      {"printer:MFG:ZQ;MANUFACTURER:ZQ", IdentityError::kRepeatedKey, "MANUFACTURER", {}},
      {"printer:SN:1;sn:2", IdentityError::kRepeatedKey, "sn", {}},
      {"printer:SN:", IdentityError::kEmptyValue, "SN", {}},
      {"printer:MDL: ;SN:1", IdentityError::kEmptyValue, "MDL", {}},
      {"printer:USB:1", IdentityError::kBadUsbPath, "USB", {}},
      {"printer:USB:1-", IdentityError::kBadUsbPath, "USB", {}},
      {"printer:USB:-1", IdentityError::kBadUsbPath, "USB", {}},
      {"printer:USB:1-1.", IdentityError::kBadUsbPath, "USB", {}},
      {"printer:USB:1-1:1.0", IdentityError::kBadUsbPath, "USB", {}},
      {"printer:USB:1-a", IdentityError::kBadUsbPath, "USB", {}},
      {"/dev/usb/lp0", IdentityError::kNoTerms, "", {}},  // not an identity at all
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.value);
    const IdentityParse parse = ParsePortIdentity(c.value);
    EXPECT_EQ(parse.error, c.error);
    EXPECT_EQ(parse.term, c.term);
    EXPECT_EQ(parse.identity.manufacturer, c.identity.manufacturer);
    EXPECT_EQ(parse.identity.model, c.identity.model);
    EXPECT_EQ(parse.identity.serial, c.identity.serial);
    EXPECT_EQ(parse.identity.usbPath, c.identity.usbPath);
    EXPECT_EQ(parse.identity.usbSerial, c.identity.usbSerial);
  }
  EXPECT_TRUE(IsIdentityValue("Printer:SN:1"));
  EXPECT_FALSE(IsIdentityValue("/dev/printer:SN:1"));
  EXPECT_FALSE(IsIdentityValue("printer"));
}

TEST(PortIdentityTest, EveryTermMustHoldForTheDeviceIdAndUsbPath) {
  struct Case {
    const char *value;
    const char *deviceId;
    const char *usbPath;
    bool matches;
    const char *usbSerial = "";
  };
  const Case cases[] = {
      {"printer:MFG:ZQ", "MFG:ZQ;MDL:ZQ Marlin;", "", true},
      {"printer:MFG:ZQ", "MANUFACTURER:zq;MODEL:x;", "", true},  // alias, letter case
      {"printer:MFG:ZQ", "MFG:ZQX;", "", false},
      {"printer:MFG:ZQ", "", "1-1", false},
      {"printer:MFG:ZQ", "DES:MFG:ZQ;", "", false},  // inside another field's value
      {"printer:MDL:ZQ Marlin", "MFG:ZQ; MDL: ZQ Marlin ;", "", true},
      {"printer:MDL:ZQ", "MDL:ZQ Marlin;", "", false},  // whole values only
      {"printer:SN:0001", "MFG:ZQ;SERN:0001;", "", true},
      {"printer:SN:0001", "MFG:ZQ;SN:0002;", "", false},
      {"printer:SN:0001", "MFG:ZQ;MDL:0001;", "", false},
      {"printer:SN:0001", "SN:0002;SN:0001", "", true},  // any pair of the key
      {"printer:MFG:ZQ;SN:0001", "MFG:ZQ;SN:0001;", "", true},
      {"printer:MFG:ZQ;SN:0001", "MFG:AB;SN:0001;", "", false},
      {"printer:USB:1-1", "", "1-1", true},
      {"printer:USB:1-1", "MFG:ZQ;", "1-1.1", false},
      {"printer:USB:1-1", "MFG:ZQ;", "", false},  // a printer not on USB
      {"printer:USB:2-1;MDL:ZQ Marlin", "MDL:ZQ Marlin;", "2-1", true},
      {"printer:USB:2-1;MDL:ZQ Marlin", "MDL:ZQ Marlin;", "1-1", false},
      // The USB serial string, for a device ID that carries none.
      {"printer:USBSN:LU0005", "MFG:ZQ;", "3-1", true, "lu0005"},
      {"printer:USBSN:LU0005", "MFG:ZQ;SN:LU0005;", "3-1", false, "LU0006"},
      {"printer:USBSN:LU0005", "MFG:ZQ;SN:LU0005;", "3-1", false},  // the ID's SN is not it
      {"printer:USBSN:LU0005", "", "", false, "LU0005"},            // not on USB
      {"printer:USBSN:LU0005;MDL:ZQ", "MDL:ZQ;", "3-1", true, "LU0005"},
      {"printer:SN:LU0005", "MFG:ZQ;", "3-1", false, "LU0005"},  // nor the other way round
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.value) + " / " + c.deviceId + " / " + c.usbPath);
    const IdentityParse parse = ParsePortIdentity(c.value);
    ASSERT_EQ(parse.error, IdentityError::kNone);
    EXPECT_EQ(MatchesIdentity(parse.identity, c.deviceId, c.usbPath, c.usbSerial), c.matches);
  }
}

}  // namespace
}  // namespace tandril::posix
