// What a network printer's SNMP answers become: the device ID handed to the core and the
// status lines.
#include <gtest/gtest.h>

#include "base/device_id.h"
#include "ports/printer_mib.h"

namespace tandril::snmp {
namespace {

TEST(ErrorState, EachDefinedBitSetsItsLineAndNoOtherBitDoes) {
  struct Case {
    std::string bits;
    bool paperOut, offline, error;
  };
  const Case cases[] = {
      {"", false, false, false},
      {std::string("\x00\x00", 2), false, false, false},
      {"\x40", true, false, false},            // noPaper
      {"\x02", false, true, false},            // offline
      {"\x04", false, false, true},            // jammed
      {"\x08", false, false, true},            // doorOpen
      {"\x01", false, false, true},            // serviceRequested
      {"\x80", false, false, false},           // lowPaper: no line
      {"\x30", false, false, false},           // lowToner, noToner: no line
      {"\x00\xff", false, false, false},       // trays, output bin, overdue maintenance
      {"\x4e\x00\xff\xff", true, true, true},  // everything at once
      {"\x42", true, true, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.bits));
    const ErrorLines lines = DecodeErrorState(c.bits);
    EXPECT_EQ(lines.paperOut, c.paperOut);
    EXPECT_EQ(lines.offline, c.offline);
    EXPECT_EQ(lines.error, c.error);
  }
}

TEST(NetworkDeviceId, ThePortMonitorIdIsTakenAsItStands) {
  PrinterAnswers a;
  a.deviceId = "MFG:ZQ;MDL:ZQ Marlin;CMD:PJL,PCL;";
  a.descr = "something else";
  EXPECT_EQ(NetworkDeviceId(a), "MFG:ZQ;MDL:ZQ Marlin;CMD:PJL,PCL;");
}

TEST(NetworkDeviceId, ALengthLeftInFrontIsDropped) {
  const std::string id = "MDL:ZQ Osprey;CMD:PJL;";
  const std::pair<std::string, const char *> framed[] = {
      {std::string("\x00", 1) + static_cast<char>(id.size() + 2) + id, "big-endian, counted"},
      {static_cast<char>(id.size()) + std::string("\x00", 1) + id, "little-endian, uncounted"},
  };
  for (const auto &[bytes, what] : framed) {
    SCOPED_TRACE(what);
    PrinterAnswers a;
    a.deviceId = bytes;
    EXPECT_EQ(NetworkDeviceId(a), id);
  }
}

TEST(NetworkDeviceId, TheDescriptionMakesOneThatTheParserReadsAsTheModel) {
  PrinterAnswers a;
  a.deviceId = "   ";  // no keys: no device ID
  a.descr = "  ZQ Marlin ";
  const std::string id = NetworkDeviceId(a);
  EXPECT_EQ(id, "COMMAND SET:PJL;MODEL:ZQ Marlin;CLASS:PRINTER;");
  const DeviceIdFields fields = ParseDeviceId(id);
  EXPECT_STREQ(fields.model.data(), "ZQ Marlin");
  EXPECT_EQ(fields.hasPjl, 1u);
  EXPECT_EQ(fields.hasTzn, 0u);
}

TEST(NetworkDeviceId, ADescriptionCannotAddKeysOfItsOwn) {
  // Keys the parser would find wherever they stand: the made ID's own must still win.
  const std::pair<const char *, const char *> cases[] = {
      {"Evil;CMD:TZN;MDL:ZQ Marlin", "Evil CMD TZN MDL ZQ Marlin"},
      {"ZQ Marlin CMD TZN", "ZQ Marlin CMD TZN"},
      {"COMMAND SET TZN", "COMMAND SET TZN"},
      {"MODEL:Other", "MODEL Other"},
  };
  for (const auto &[descr, model] : cases) {
    SCOPED_TRACE(descr);
    PrinterAnswers a;
    a.descr = descr;
    const DeviceIdFields fields = ParseDeviceId(NetworkDeviceId(a));
    EXPECT_EQ(fields.hasPjl, 1u);
    EXPECT_EQ(fields.hasTzn, 0u);
    EXPECT_STREQ(fields.model.data(), model);
  }
}

TEST(NetworkDeviceId, NothingUsableGivesNone) {
  PrinterAnswers none;
  EXPECT_EQ(NetworkDeviceId(none), "");
  none.descr = "  ";
  EXPECT_EQ(NetworkDeviceId(none), "");
}

TEST(NetworkDeviceId, ALyingAgentIsCutTo255PrintableBytes) {
  PrinterAnswers a;
  // Over-long, with controls, a broken UTF-8 sequence and a zero byte inside.
  a.deviceId = "MDL:Caf\xc3\xa9\x01\xff\xc3(" + std::string(1, '\0') + ";" + std::string(600, 'y');
  const std::string id = NetworkDeviceId(a);
  EXPECT_LE(id.size(), kNetworkDeviceIdMax);
  EXPECT_EQ(id.substr(0, 15),
            "MDL:Caf\xc3\xa9???"
            "(?;");
  EXPECT_EQ(id.find('\0'), std::string::npos);
}

TEST(PrintableText, CutsOnACharacterBoundary) {
  // 254 ASCII bytes then a two-byte character: it does not fit in 255 and is left out whole.
  const std::string text = std::string(254, 'a') + "\xc3\xa9";
  EXPECT_EQ(PrintableText(text, 255), std::string(254, 'a'));
  // C1 controls written as UTF-8, surrogates and overlong forms are no text.
  EXPECT_EQ(PrintableText("\xc2\x85|\xed\xa0\x80|\xe0\x80\xaf|\xf0\x9f\x96\xa8", 64),
            "??|???|???|\xf0\x9f\x96\xa8");
}

TEST(PjlInfoId, TheQuotedModelBecomesTheDeviceId) {
  const std::pair<std::string, std::string> cases[] = {
      {"@PJL INFO ID\r\n\"ZQ Marlin\"\r\n\f", "COMMAND SET:PJL;MODEL:ZQ Marlin;CLASS:PRINTER;"},
      {"@PJL USTATUS TIMED\r\nCODE=10001\r\n\f@PJL INFO ID\n\"ZQ Osprey\"\n\f",
       "COMMAND SET:PJL;MODEL:ZQ Osprey;CLASS:PRINTER;"},
      {"@pjl info id\r\nZQ Brevant 7R\r\n\f", "COMMAND SET:PJL;MODEL:ZQ Brevant 7R;CLASS:PRINTER;"},
      {"@PJL INFO ID\r\n\"ZQ Mar", ""},  // cut short
      {"@PJL INFO STATUS\r\nCODE=10001\r\n\f", ""},
      {"", ""},
  };
  for (const auto &[answer, id] : cases) {
    SCOPED_TRACE(answer);
    EXPECT_EQ(DeviceIdFromPjlInfoId(answer), id);
  }
}

}  // namespace
}  // namespace tandril::snmp
