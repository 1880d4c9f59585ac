/*
 * Checks two kinds of device ID reader against tables of made-up IDs. ParseDeviceId takes a view,
 * finds its keys as bare upper-case letters anywhere in the text, and returns a bounded model
 * buffer plus one flag each for PJL and TZN. DeviceIdValue and ForEachDeviceIdPair instead split
 * the text at semicolons, trim each piece, and match whole keys. The two kinds disagree on purpose
 * about odd input, so an expectation from one table can't be carried over to the other.
 */
#include "base/device_id.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>

namespace tandril {
namespace {

using namespace std::string_literals;

// substr() clamps its count to the string's length, so npos shows the parser the whole ID,
// embedded zero bytes included.
constexpr std::size_t kWhole = std::string::npos;

// The strings are std::string and not char pointers so that a case can carry a zero byte inside
// its ID. The flags are compared exactly: a parser that returned some other nonzero number for
// "present" would fail.
struct ParseCase {
  const char *what;
  std::string deviceId;
  std::string model;
  std::uint32_t hasPjl;
  std::uint32_t hasTzn;
  // How much of deviceId the parser is shown; the bytes after it must not count.
  std::size_t visible = kWhole;
};

const std::string k127(127, 'm');
// The halves differ so that a wrong cut shows: the first 127 characters are all 'a', and a parser
// that kept the tail would return 'b's.
const std::string k300 = std::string(150, 'a') + std::string(150, 'b');

// A key's value starts after the next colon, wherever that is. In "DES:CMD words;MDL:TZN-PJL 9;"
// the CMD inside DES reaches the colon after MDL, so its value is "TZN-PJL 9" and both flags are
// set. The 127-character limit holds for the command set too: 124 fillers plus "PJL" just fit,
// while 125 push the L out and the flag stays 0.
const ParseCase kCases[] = {
    {"both keys, PJL and TZN with a comma", "MFG:ZQ;CMD:PJL,TZN;MDL:ZQ Brevant 7R;CLS:PRINTER;",
     "ZQ Brevant 7R", 1, 1},
    {"long keys spelled out", "MANUFACTURER:ZQ;COMMAND SET:PCL,PJL;MODEL:ZQ Osprey;", "ZQ Osprey",
     1, 0},
    {"COMMAND SET after CMD wins", "CMD:PCL;MFG:ZQ;COMMAND SET:PJL;MDL:X;", "X", 1, 0},
    {"COMMAND SET before CMD wins", "COMMAND SET:PCL;CMD:PJL,TZN;", "", 0, 0},
    {"COMMAND SET without a colon still hides CMD", "CMD:PJL;MDL:A;COMMAND SET PJL", "A", 0, 0},
    {"MODEL: after MDL: wins", "MDL:Short;CMD:PJL;MODEL:Long Name;", "Long Name", 1, 0},
    {"MODEL without its colon is not the long key", "MODEL X;MDL:Y;", "Y", 0, 0},
    {"CMD inside a value takes the next colon's value", "DES:CMD words;MDL:TZN-PJL 9;", "TZN-PJL 9",
     1, 1},
    {"CMD inside a value hides a later CMD pair", "MFG:ZQCMD;MDL:Osprey;CMD:PJL;", "Osprey", 0, 0},
    {"CMD with no colon after it", "MDL:A;DES:CMD PJL", "A", 0, 0},
    {"model ends at a comma", "MDL:Brevant 7A,Duplex;", "Brevant 7A", 0, 0},
    {"command set keeps its commas", "CMD:PCL,POSTSCRIPT,PJL;MDL:M;", "M", 1, 0},
    {"command set keeps its commas, TZN last", "CMD:PCL, TZN;", "", 0, 1},
    {"token that merely contains PJL", "CMD:XPJLX;", "", 1, 0},
    {"white space before values is skipped", "CMD: \t\r\n\v\fPJL;MDL: \t\r\n\v\fZQ Marlin;",
     "ZQ Marlin", 1, 0},
    {"white space inside and before the end stays", "MDL: ZQ  Osprey \t;", "ZQ  Osprey \t", 0, 0},
    {"white space only", "MDL:   ;", "", 0, 0},
    {"byte 0xA0 after the colon is kept", "MDL:\xa0Name;", "\xa0Name", 0, 0},
    {"byte 0x85 after the colon is kept", "MDL:\x85 Name;", "\x85 Name", 0, 0},
    {"empty values", "CMD:;MDL:;", "", 0, 0},
    {"model empty before a comma", "MDL:,Duplex;", "", 0, 0},
    {"key at the very end", "CMD:PJL;MODEL:", "", 1, 0},
    {"lower-case keys", "cmd:PJL;command set:PJL;model:ZQ Marlin;mdl:X;", "", 0, 0},
    {"lower-case languages", "CMD:pjl,tzn;", "", 0, 0},
    {"127-character model", "MDL:" + k127 + ";", k127, 0, 0},
    {"128-character model", "MDL:" + k127 + "X;", k127, 0, 0},
    {"300-character model", "MDL:" + k300, k300.substr(0, 127), 0, 0},
    {"skipped white space is not counted", "MDL:     " + k127 + "X", k127, 0, 0},
    {"PJL ending at the 127th character", "CMD:" + std::string(124, 'x') + "PJL;", "", 1, 0},
    {"PJL past the 127th character", "CMD:" + std::string(125, 'x') + "PJL;", "", 0, 0},
    {"one byte", ":", "", 0, 0},
    {"no keys", "MFG:ZQ;CLS:PRINTER;", "", 0, 0},
    {"empty", "", "", 0, 0},
    {"text ends at a zero byte", "MDL:A\0;CMD:PJL;"s, "A", 0, 0},
    {"view ends inside the model", "MDL:ZQ Marlin;", "ZQ Mar", 0, 0, 10},
    {"view ends inside a language", "CMD:PJL;", "", 0, 0, 6},
    {"view ends inside the key", "MDL:X;CMD:PJL;", "", 0, 0, 3},
    {"view ends before the colon", "CMD:PJL;", "", 0, 0, 3},
    {"view ends at a long key's letters", "MODEL:A;MDL:B;", "", 0, 0, 5},
};

TEST(ParseDeviceIdTest, FindsModelAndLanguages) {
  for (const ParseCase &c : kCases) {
    SCOPED_TRACE(c.what);
    // The bytes after the cut are still in memory behind the view, so a parser that ran past its
    // end would find them and fail the case.
    const std::string_view input = std::string_view(c.deviceId).substr(0, c.visible);
    const DeviceIdFields fields = ParseDeviceId(input);
    const std::array<char, kModelBufferSize> &model = fields.model;
    // The search is bounded by the buffer, so a missing terminator gives null here and not a read
    // past the array.
    const char *end = static_cast<const char *>(std::memchr(model.data(), '\0', model.size()));
    ASSERT_NE(end, nullptr) << "model is not terminated";
    EXPECT_EQ(std::string(model.data(), static_cast<std::size_t>(end - model.data())), c.model);
    EXPECT_EQ(fields.hasPjl, c.hasPjl);
    EXPECT_EQ(fields.hasTzn, c.hasTzn);
  }
}

// The caller's key order decides, not the order in the ID. A missing key and a key with an empty
// value both come back as an empty string.
TEST(DeviceIdPairsTest, TheFirstKeyPresentGivesItsTrimmedValue) {
  struct Case {
    const char *deviceId;
    std::initializer_list<std::string_view> keys;
    const char *value;
  };
  const Case cases[] = {
      {"MFG:ZQ;MDL:Marlin;", {"MDL", "MODEL"}, "Marlin"},
      {"MANUFACTURER:ZQ;MODEL:Marlin 2;", {"MDL", "MODEL"}, "Marlin 2"},
      {" mdl : Marlin \r\n; MODEL:Other;", {"MDL", "MODEL"}, "Marlin"},  // case, blanks
      {"MODEL:Other;MDL:Marlin;", {"MDL", "MODEL"}, "Marlin"},           // the key order rules
      {"DES:a:b:c;", {"DES"}, "a:b:c"},                                  // colons in a value
      {"XMDL:no;MDLX:no;", {"MDL"}, ""},                                 // whole keys only
      {"MDL;MFG:ZQ", {"MDL"}, ""},                                       // no colon, no key
      {"", {"MDL"}, ""},
      {";;;", {"MDL"}, ""},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(DeviceIdValue(c.deviceId, c.keys), c.value) << c.deviceId;
  }
}

TEST(DeviceIdPairsTest, EveryPieceIsSeenOnceAndTheWalkStopsWhenAsked) {
  std::string seen;
  // Traced by piece: " A:1 " is trimmed to A=1, the empty piece is skipped, "B" has no colon and
  // arrives as a value under an empty key, "C: 3:4" splits at its first colon only, and "D:" has
  // an empty value.
  ForEachDeviceIdPair(" A:1 ;;B;C: 3:4;D:", [&](std::string_view key, std::string_view value) {
    seen += "[" + std::string(key) + "=" + std::string(value) + "]";
    return true;
  });
  EXPECT_EQ(seen, "[A=1][=B][C=3:4][D=]");
  int calls = 0;
  // The second call returns false because 2 < 2 fails, so C is never visited.
  ForEachDeviceIdPair("A:1;B:2;C:3",
                      [&](std::string_view, std::string_view) { return ++calls < 2; });
  EXPECT_EQ(calls, 2);
}

}  // namespace
}  // namespace tandril
