// The backend's texts: device URIs, port names from the database, what CUPS shows, UTF-8.
#include <gtest/gtest.h>

#include "base/port_names.h"
#include "cups/device_text.h"
#include "cups/device_uri.h"
#include "cups/utf8_text.h"
#include "utf8_check.h"

namespace tandril::cups {
namespace {

// The piece may be a multi-byte character, so the result's length in bytes is the piece's size
// times the count; the cut tests below rely on that arithmetic.
std::string Repeat(std::string_view piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) {
    out += piece;
  }
  return out;
}

// Held as a std::string so that the expected texts can be built with + next to plain literals.
const std::string kR(kReplacementCharacter);

// Two outcomes must stay apart. A sequence that goes wrong is shown as a replacement, while a
// correct beginning that the end of the text interrupts is dropped. Bytes that could still have
// formed a character share one replacement: e2 82 before ';' gives one, but ed a0 80 gives three,
// because a0 can't follow ed.
TEST(Utf8Text, IllFormedBytesBecomeOneReplacementEachAndACutCharacterIsDropped) {
  struct Case {
    const char *what;
    // A std::string, not a char pointer, so that the zero byte case keeps all three of its bytes.
    std::string bytes;
    std::string shown;
  };
  // Where a hex escape is followed by a letter that is also a hex digit, the literal is split in
  // two; in one piece, "\xbf" and "b" would be read as a single, too large escape.
  const Case cases[] = {
      {"ASCII", "MDL:ZQ Marlin;", "MDL:ZQ Marlin;"},
      {"two, three and four bytes", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x96\xa8",
       "\xc3\xa9\xe2\x82\xac\xf0\x9f\x96\xa8"},
      {"Latin-1", "caf\xe9 ok", "caf" + kR + " ok"},
      {"stray continuation bytes",
       "a\x80\xbf"
       "b",
       "a" + kR + kR + "b"},
      {"C0, C1, F5..FF never lead", "\xc0\xc1\xf5\xff", kR + kR + kR + kR},
      {"overlong slash", "\xc0\xaf/", kR + kR + "/"},
      {"overlong three bytes", "\xe0\x80\xaf", kR + kR + kR},
      {"surrogate", "\xed\xa0\x80x", kR + kR + kR + "x"},
      {"past U+10FFFF", "\xf4\x90\x80\x80", kR + kR + kR + kR},
      {"broken off by ASCII", "\xe2\x82;", kR + ";"},
      {"broken off by a lead", "\xc3\xc3\xa9", kR + "\xc3\xa9"},
      {"cut at the end: two bytes", "ab\xc3", "ab"},
      {"cut at the end: four bytes", "ab\xf0\x9f\x96", "ab"},
      {"a lone bad byte at the end stays shown", "ab\xff", "ab" + kR},
      {"zero byte", std::string("a\0b", 3), std::string("a\0b", 3)},
      {"empty", "", ""},
  };
  for (const Case &c : cases) {
    const std::string shown = ValidUtf8(c.bytes);
    EXPECT_EQ(shown, c.shown) << c.what;
    // Checked apart from the expected text, so a mistake in the table can't let ill-formed output
    // through.
    EXPECT_TRUE(WellFormedUtf8(shown)) << c.what;
  }
}

// Characters end at bytes 1, 2, 4, 7 and 11. A limit between two ends falls back to the lower one:
// 6 lies inside the three-byte character that starts at 4, so 4 bytes are kept. A limit past the
// end keeps everything.
TEST(Utf8Text, ACutEndsWhereACharacterEnds) {
  const std::string text = "ab\xc3\xa9\xe2\x82\xac\xf0\x9f\x96\xa8";  // 2 + 2 + 3 + 4 bytes
  struct Case {
    std::size_t limit;
    std::size_t kept;
  };
  for (const Case c : {Case{0, 0}, Case{2, 2}, Case{3, 2}, Case{4, 4}, Case{6, 4}, Case{7, 7},
                       Case{10, 7}, Case{11, 11}, Case{100, 11}}) {
    EXPECT_EQ(CutUtf8(text, c.limit), text.substr(0, c.kept)) << c.limit;
  }
}

TEST(DeviceText, WhatDiscoveryReportsIsUtf8WithinIppsLengthsWhateverThePrinterSends) {
  const std::string longModel = Repeat("A", 100) + Repeat("\xc3\xa9", 200);
  // The driver hands over 255 bytes: the 20 before the model and 100 'A' leave 135, an odd
  // number, so the cut falls inside an 'é'.
  const std::string cutId = ("CMD:PJL;MFG:ZQX;MDL:" + longModel + ";").substr(0, 255);
  // An ASSERT, since the exact results below mean nothing unless the cut left a lone lead byte.
  // The cast is needed because a plain char may be signed, and 0xc3 would then compare as
  // negative.
  ASSERT_EQ(static_cast<unsigned char>(cutId.back()), 0xc3);
  struct Case {
    const char *what;
    std::string reported;
    std::string model;  // the registered name
  };
  const Case cases[] = {
      {"a long model cut by the driver", cutId, ""},
      {"a long registered name, no device ID", "", longModel},
      {"Latin-1", "MFG:Caf\xe9;MDL:Caf\xe9 9\xb0;", ""},
      {"stray and overlong bytes", "MFG:\x80\xc0\xaf;MDL:\xed\xa0\x80\xf4\x90\x80\x80;", ""},
      {"controls and invalid bytes", "MFG:\x1b\xff;MDL:\n\xfe\x7f;CMD:PJL;", "\xff"},
      {"all bytes above 0x7f", Repeat("\xff", 255), ""},
      {"a registered name that is not UTF-8", "", "Kestrel \xe9\xc3"},
  };
  for (const Case &c : cases) {
    // Index 1 stands for LPT2, which is the suffix expected of info in every case.
    const ReportedTexts texts = ReportedTextsFor(c.reported, c.model, "Tandril", 1);
    for (const std::string *text : {&texts.makeAndModel, &texts.info, &texts.deviceId}) {
      EXPECT_TRUE(WellFormedUtf8(*text)) << c.what << ": " << *text;
      EXPECT_EQ(text->find_first_of(std::string("\x01\x1b\n\r\x7f", 5)), std::string::npos)
          << c.what;
    }
    EXPECT_LE(texts.makeAndModel.size(), 127u) << c.what;
    EXPECT_LE(texts.info.size(), 127u) << c.what;
    EXPECT_LE(texts.deviceId.size(), 1023u) << c.what;
    // The port suffix has to survive the length limit, so the text before it is what gets
    // shortened.
    EXPECT_TRUE(texts.info.ends_with(" (LPT2)")) << c.what << ": " << texts.info;
  }
  // What is kept is the printer's text up to the last whole character.
  const ReportedTexts cut = ReportedTextsFor(cutId, "", "Tandril", 0);
  // Only the lone 0xc3 at the end goes: 255 bytes become 254. The last field has no closing ';'
  // here, and its model is still used below.
  EXPECT_EQ(cut.deviceId, cutId.substr(0, 254));
  // "ZQX " and the 100 letters take 104 of the 127 bytes. The 23 left hold 11 two-byte characters,
  // making 126, as half a character may not fill the last byte.
  EXPECT_EQ(cut.makeAndModel, "ZQX " + Repeat("A", 100) + Repeat("\xc3\xa9", 11));
  // The suffix takes 7 bytes, leaving 120 for the name: 104 plus 8 two-byte characters, 127 in
  // all.
  EXPECT_EQ(cut.info, "ZQX " + Repeat("A", 100) + Repeat("\xc3\xa9", 8) + " (LPT1)");
  const ReportedTexts latin = ReportedTextsFor("MFG:Caf\xe9;MDL:Caf\xe9 9\xb0;", "", "Tandril", 0);
  EXPECT_EQ(latin.makeAndModel, "Caf" + kR + " 9" + kR);
  // 0xe9 would lead a three-byte character, but the ';' after it must not be swallowed, or the
  // fields would run together.
  EXPECT_EQ(latin.deviceId, "MFG:Caf" + kR + ";MDL:Caf" + kR + " 9" + kR + ";");
}

TEST(DeviceUri, NamesAPortAndNothingElse) {
  struct Case {
    const char *uri;
    int index;  // -1: refused
  };
  // Case doesn't matter in the scheme or the port, and one trailing slash is allowed. Anything
  // more, such as a second slash, a user, a query or a port number, is refused, and LPT12 must not
  // pass as LPT1 with something after it.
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
    // The three results have to agree: an error text is present exactly when ok is false and the
    // index is -1.
    EXPECT_EQ(parsed.error.empty(), c.index >= 0) << c.uri;
  }
  // As given: the message line escapes it once.
  EXPECT_EQ(ParseDeviceUri("tandril://LPT9\n").error,
            "bad device URI \"tandril://LPT9\n\": the port must be LPT1, LPT2 or LPT3 (use "
            "tandril://LPT1, tandril://LPT2 or tandril://LPT3)");
  EXPECT_EQ(DeviceUriFor(2), "tandril://LPT3");
}

// A null pointer, meaning the variable is unset, gets its own message, while an empty string is
// reported as a bad URI.
TEST(DeviceUri, ARefusalShowsTheUriAsGiven) {
  struct Case {
    const char *given;    // DEVICE_URI
    const char *message;  // "": accepted
  };
  const Case cases[] = {
      {"tandril://LPT2", ""},
      {"tandril://LPT1:",
       "bad device URI \"tandril://LPT1:\": the port must be LPT1, LPT2 or LPT3"},
      {"tandril://LPT\xc3\xa9",
       "bad device URI \"tandril://LPT\xc3\xa9\": the port must be LPT1, LPT2 or LPT3"},
      {"", "bad device URI \"\": not a tandril:// URI"},
      {nullptr, "DEVICE_URI is not set (cupsd sets it to the queue's device URI"},
  };
  for (const Case &c : cases) {
    const DeviceUri parsed = ParseGivenDeviceUri(c.given);
    const std::string message = c.message;
    EXPECT_EQ(parsed.ok, message.empty()) << message;
    // Only the start is compared, and an empty message matches any text, so for an accepted URI
    // the check on ok is the one that counts.
    EXPECT_TRUE(parsed.error.starts_with(message)) << parsed.error;
    if (!parsed.ok) {
      EXPECT_TRUE(parsed.error.ends_with("use tandril://LPT1, tandril://LPT2 or tandril://LPT3)"))
          << parsed.error;
    }
  }
  EXPECT_EQ(ParseGivenDeviceUri("tandril://LPT2").index, 1);
}

// Unlike in a device URI, one trailing colon is accepted here, but not two. Indexes count from 0,
// and -1 means no such port.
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
  // The manufacturer goes in front only if the model doesn't already begin with it: "ZQ" and "ZQ
  // Marlin" give "ZQ Marlin". Keys are matched in long or short form, whatever their case and the
  // blanks around them. A registered name of blanks alone counts as none.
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
  // Each control byte becomes one space, so the three after 'x' leave three spaces; runs aren't
  // merged.
  EXPECT_EQ(PrintableText("MFG:ZQ;\nMDL:x\r\x7f\x01;"), "MFG:ZQ; MDL:x   ;");
  EXPECT_EQ(PrintableText("caf\xc3\xa9 \"q\""), "caf\xc3\xa9 \"q\"");
}

TEST(DeviceText, ADeviceIdBuiltFromTheRegisteredModel) {
  EXPECT_EQ(BuiltDeviceId("ZQ Marlin", "Tandril"), "MDL:ZQ Marlin;CMD:PJL;CLS:PRINTER;");
  // The second argument decides the CMD field, while the model is passed on unchanged.
  EXPECT_EQ(BuiltDeviceId("ZQ Marlin", "tzn"), "MDL:ZQ Marlin;CMD:TZN;CLS:PRINTER;");
  // Its own separators cannot be smuggled in through a model name.
  EXPECT_EQ(BuiltDeviceId("A;CMD:X\n", "Tandril"), "MDL:A CMD X;CMD:PJL;CLS:PRINTER;");
  // Without a model there is nothing to report, so the result is empty rather than an ID with a
  // blank MDL field.
  EXPECT_EQ(BuiltDeviceId("", "Tandril"), "");
  // A built ID has no MFG field, so reading it back must give the registered name again.
  EXPECT_EQ(MakeAndModel(BuiltDeviceId("ZQ Marlin", "Tandril"), "ZQ Marlin"), "ZQ Marlin");
}

}  // namespace
}  // namespace tandril::cups
