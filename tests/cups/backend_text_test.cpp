// The backend's texts: device URIs, port names from the database, what CUPS shows.
#include <gtest/gtest.h>

#include "cups/device_text.h"
#include "cups/device_uri.h"
#include "base/port_names.h"

namespace tandril::cups {
namespace {

TEST(DeviceUri, NamesAPortAndNothingElse) {
  struct Case {
    const char *uri;
    int index;  // -1: refused
  };
  const Case cases[] = {
      {"tandril://LPT1", 0},    {"tandril://LPT2", 1},     {"tandril://LPT3", 2},
      {"TANDRIL://lpt2", 1},    {"tandril://LPT3/", 2},    {"tandril://LPT4", -1},
      {"tandril://LPT0", -1},   {"tandril://LPT1:", -1},   {"tandril://LPT1//", -1},
      {"tandril://LPT1/x", -1}, {"tandril://LPT1?a", -1},  {"tandril://LPT1:631", -1},
      {"tandril://u@LPT1", -1}, {"tandril://7", -1},       {"tandril://", -1},
      {"tandril:LPT1", -1},     {"parallel:/dev/lp0", -1}, {"", -1},
      {"tandril://LPT12", -1},
  };
  for (const Case &c : cases) {
    const DeviceUri parsed = ParseDeviceUri(c.uri);
    EXPECT_EQ(parsed.ok, c.index >= 0) << c.uri;
    EXPECT_EQ(parsed.index, c.index) << c.uri;
    EXPECT_EQ(parsed.error.empty(), c.index >= 0) << c.uri;
  }
  EXPECT_EQ(ParseDeviceUri("tandril://LPT9\n").error,
            "bad device URI \"tandril://LPT9\\n\": the port must be LPT1, LPT2 or LPT3 (use "
            "tandril://LPT1, tandril://LPT2 or tandril://LPT3)");
  EXPECT_EQ(DeviceUriFor(2), "tandril://LPT3");
}

TEST(DeviceUri, PortNamesFromTheDatabaseAsTheModuleReadsThem) {
  EXPECT_EQ(ParsePortName("LPT1"), 0);
  EXPECT_EQ(ParsePortName("lpt2:"), 1);
  EXPECT_EQ(ParsePortName("Lpt3"), 2);
  EXPECT_EQ(ParsePortName("LPT3::"), -1);
  EXPECT_EQ(ParsePortName("COM1"), -1);
  EXPECT_EQ(ParsePortName(""), -1);
}

TEST(DeviceText, MakeAndModelFromTheDeviceIdElseTheRegisteredName) {
  struct Case {
    const char *deviceId;
    const char *model;
    const char *shown;
  };
  const Case cases[] = {
      {"MFG:ZQ;MDL:ZQ Marlin;CMD:PJL;", "ZQ Marlin", "ZQ Marlin"},
      {"MFG:Kestrel;MDL:Fieldjet 3;CMD:PJL;", "Fieldjet 3", "Kestrel Fieldjet 3"},
      {"MANUFACTURER:Kestrel;MODEL:Fieldjet 3;", "", "Kestrel Fieldjet 3"},
      {" mfg : zq ; mdl : zq marlin ;", "", "zq marlin"},
      {"MDL:Fieldjet 3;", "", "Fieldjet 3"},
      {"MFG:Kestrel;", "", "Kestrel"},
      {"", "ZQ Osprey", "ZQ Osprey"},
      {"", "", "Unknown"},
      {"CMD:PJL;", "  ", "Unknown"},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(MakeAndModel(c.deviceId, c.model), c.shown) << c.deviceId;
  }
}

TEST(DeviceText, WhatAPrinterSendsStaysOnOneLine) {
  EXPECT_EQ(PrintableText("MFG:ZQ;\nMDL:x\r\x7f\x01;"), "MFG:ZQ; MDL:x   ;");
  EXPECT_EQ(PrintableText("caf\xc3\xa9 \"q\""), "caf\xc3\xa9 \"q\"");
}

TEST(DeviceText, ADeviceIdBuiltFromTheRegisteredModel) {
  EXPECT_EQ(BuiltDeviceId("ZQ Marlin", "Tandril"), "MDL:ZQ Marlin;CMD:PJL;CLS:PRINTER;");
  EXPECT_EQ(BuiltDeviceId("ZQ Marlin", "tzn"), "MDL:ZQ Marlin;CMD:TZN;CLS:PRINTER;");
  // Its own separators cannot be smuggled in through a model name.
  EXPECT_EQ(BuiltDeviceId("A;CMD:X\n", "Tandril"), "MDL:A CMD X;CMD:PJL;CLS:PRINTER;");
  EXPECT_EQ(BuiltDeviceId("", "Tandril"), "");
  EXPECT_EQ(MakeAndModel(BuiltDeviceId("ZQ Marlin", "Tandril"), "ZQ Marlin"), "ZQ Marlin");
}

}  // namespace
}  // namespace tandril::cups
