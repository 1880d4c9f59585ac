// The command line's pure text pieces: escaping, JSON, tables, the PJL status parser.
#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <set>
#include <string>

#include "cli/output.h"
#include "cli/status_view.h"
#include "common/escape.h"
#include "common/field_text.h"
#include "common/pjl_status.h"
#include "common/utc_time.h"

namespace tandril::cli {
namespace {

using namespace std::string_literals;
using host::EscapeText;
using host::FindPjlDeviceStatus;
using host::FindPjlStatus;
using host::JsonQuote;
using host::PjlStatus;
using host::PjlStatusScan;

// One input with both of its escaped forms. Inputs with a zero byte need the `s` suffix, because a
// plain literal would end at that byte.
struct EscapeCase {
  std::string in;
  std::string text;  // EscapeText
  std::string json;  // JsonQuote
};

TEST(Escape, ControlAndHighBytesNeverReachTheTerminalRaw) {
  const EscapeCase cases[] = {
      {"ZQ Marlin", "ZQ Marlin", "\"ZQ Marlin\""},
      {"", "", "\"\""},
      {"a\nb\r\tc", "a\\nb\\r\\tc", "\"a\\nb\\r\\tc\""},
      {"back\\slash", "back\\\\slash", "\"back\\\\slash\""},
      {"say \"hi\"", "say \"hi\"", "\"say \\\"hi\\\"\""},
      {"\x1b[2J", "\\x1b[2J", "\"\\u001b[2J\""},
      {"nul\0end"s, "nul\\x00end", "\"nul\\u0000end\""},
      {"\x7f\x80\x9b\xff", "\\x7f\\x80\\x9b\\xff", "\"\\u007f\\u0080\\u009b\\u00ff\""},
      {"\f", "\\x0c", "\"\\u000c\""},
  };
  for (const EscapeCase &c : cases) {
    EXPECT_EQ(EscapeText(c.in), c.text) << c.text;
    EXPECT_EQ(JsonQuote(c.in), c.json) << c.text;
  }
}

TEST(Escape, EveryByteComesOutPrintableAndDistinct) {
  std::set<std::string> seen;
  // The counter is an int because an 8-bit type could not reach 256 and the loop would not end.
  for (int b = 0; b < 256; ++b) {
    const std::string in(1, static_cast<char>(b));
    for (const std::string &out : {EscapeText(in), JsonQuote(in)}) {
      for (const char c : out) {
        // The range is printable ASCII. A high byte fails it whether char is signed, and the byte
        // negative, or unsigned, and the byte above 0x7e.
        EXPECT_TRUE(c >= 0x20 && c < 0x7f) << "byte " << b;
      }
    }
    // insert reports false for a text already seen, so two bytes with the same escaped form fail
    // here. This is checked for EscapeText only.
    EXPECT_TRUE(seen.insert(EscapeText(in)).second) << "byte " << b;
  }
  // A backslash followed by "n" must not read as an escaped line feed.
  EXPECT_NE(EscapeText("\\n"), EscapeText("\n"));
}

TEST(Output, TableAlignsColumnsWithoutTrailingBlanks) {
  // Each column is as wide as its longest cell, with two blanks between columns. ID takes 2 and
  // "ZQ Marlin" takes 9, so PORT starts after 2 + 2 + 9 + 2 = 15 characters.
  Table table;
  table.headers = {"ID", "MODEL", "PORT"};
  table.rows = {{"1", "ZQ Marlin", "LPT1"}, {"12", "X", "LPT2"}, {"3"}};
  // A short row is filled with empty cells; trailing blanks are cut.
  EXPECT_EQ(RenderTable(table),
            "ID  MODEL      PORT\n"
            "1   ZQ Marlin  LPT1\n"
            "12  X          LPT2\n"
            "3\n");
}

TEST(Output, JsonObjectQuotesKeysAndTexts) {
  // Fields appear in the order of the calls. AddJson and JsonArray take text that is already JSON
  // and do not quote it, so "1" and "2" come out as numbers; a string has to go through JsonQuote
  // first.
  const std::string object = JsonObject()
                                 .AddNumber("id", 7)
                                 .AddText("model", "A\"B\n")
                                 .AddBool("online", false)
                                 .AddNull("code")
                                 .AddJson("ports", JsonArray(std::vector<std::string>{"1", "2"}))
                                 .Text();
  EXPECT_EQ(object,
            "{\"id\":7,\"model\":\"A\\\"B\\n\",\"online\":false,\"code\":null,\"ports\":[1,2]}");
}

TEST(UtcTime, EveryMomentIsShownOneWayAndTheUnknownAsAsked) {
  struct Case {
    std::int64_t seconds;
    std::string shown;
  };
  const Case cases[] = {
      {1798192800, "2026-12-25 10:00:00Z"},
      {1, "1970-01-01 00:00:01Z"},
      {0, "?"},  // never recorded
      {-1, "?"},
      {std::numeric_limits<std::int64_t>::max(), "?"},  // past what the calendar holds
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.seconds);
    EXPECT_EQ(host::UtcTime(c.seconds, "?"), c.shown);
  }
  EXPECT_EQ(host::UtcTime(0), "-");
}

TEST(FieldText, AFieldIsReadToItsTerminatorAndNeverPastItsEnd) {
  struct Record {
    char name[4];
    char after[4];
  };
  const Record full{{'A', 'B', 'C', 'D'}, {'X', 'Y', 'Z', '\0'}};
  EXPECT_EQ(host::FieldText(full.name), "ABCD");
  const Record cut{{'A', '\0', 'C', 'D'}, {}};
  EXPECT_EQ(host::FieldText(cut.name), "A");
  const Record empty{};
  EXPECT_EQ(host::FieldText(empty.name), "");
}

struct StatusCase {
  const char *what;
  std::string bytes;
  bool found;
  std::optional<std::uint32_t> code;
  std::optional<std::string> display;
  std::optional<bool> online;
  // 0 stands for the full length of `bytes`, which saves counting it by hand when nothing follows
  // the answer.
  std::size_t end;  // checked when found
};

// An answer runs from its header line to a form feed and does not count until the feed has
// arrived. A field that is missing or cannot be read stays unset without spoiling the answer.
TEST(PjlStatus, ReadsTheFirstWholeInfoStatusAnswer) {
  const std::string crlf =
      "@PJL INFO STATUS\r\nCODE=10001\r\nDISPLAY=\"00 READY\"\r\n"
      "ONLINE=TRUE\r\n\f";
  // An unsolicited message has the same layout and its own CODE, so it must be told apart by its
  // header: its 10023 must not be reported in place of the 10001 that follows.
  const std::string ustatus = "@PJL USTATUS DEVICE\r\nCODE=10023\r\nDISPLAY=\"WARMING\"\r\n\f";
  // A number is taken whole or not at all: "10a01" does not become 10, and 4294967296, one more
  // than 32 bits can hold, does not wrap to 0. The display keeps its raw bytes, even ESC and zero,
  // so escaping is left to the code that prints it.
  const StatusCase cases[] = {
      {"CR LF lines", crlf, true, 10001, "00 READY", true, crlf.size()},
      {"LF lines", "@PJL INFO STATUS\nCODE=40021\nDISPLAY=\"TRAY 2 OPEN\"\nONLINE=FALSE\n\f", true,
       40021, "TRAY 2 OPEN", false, 0},
      {"not closed yet", crlf.substr(0, crlf.size() - 1), false, {}, {}, {}, 0},
      {"empty", "", false, {}, {}, {}, 0},
      {"only unsolicited", ustatus, false, {}, {}, {}, 0},
      {"unsolicited first", ustatus + crlf, true, 10001, "00 READY", true,
       ustatus.size() + crlf.size()},
      {"two answers: the first counts", crlf + "@PJL INFO STATUS\nCODE=1\n\f", true, 10001,
       "00 READY", true, crlf.size()},
      {"lower case, blanks",
       "  @pjl info status  \n code = 10001 \nonline=true\n\f",
       true,
       10001,
       {},
       true,
       0},
      {"noise before the header",
       "\x1b\x00garbage\n@PJL INFO STATUS\nCODE=10001\n\f"s,
       true,
       10001,
       {},
       {},
       0},
      {"header only", "@PJL INFO STATUS\n\f", true, {}, {}, {}, 0},
      {"code not a number", "@PJL INFO STATUS\nCODE=10a01\nONLINE=MAYBE\n\f", true, {}, {}, {}, 0},
      {"code too long for 32 bits", "@PJL INFO STATUS\nCODE=4294967296\n\f", true, {}, {}, {}, 0},
      {"code empty", "@PJL INFO STATUS\nCODE=\n\f", true, {}, {}, {}, 0},
      {"repeated field: the first counts",
       "@PJL INFO STATUS\nCODE=1\nCODE=2\n\f",
       true,
       1,
       {},
       {},
       0},
      {"unclosed quote keeps the rest",
       "@PJL INFO STATUS\nDISPLAY=\"PAPER OUT\r\n\f",
       true,
       {},
       "PAPER OUT",
       {},
       0},
      {"unquoted display", "@PJL INFO STATUS\nDISPLAY=READY\n\f", true, {}, "READY", {}, 0},
      {"hostile bytes kept raw",
       "@PJL INFO STATUS\nDISPLAY=\"\x1b[2J\0\xff\"\n\f"s,
       true,
       {},
       "\x1b[2J\0\xff"s,
       {},
       0},
      {"no line end before the feed", "@PJL INFO STATUS\nONLINE=FALSE\f", true, {}, {}, false, 0},
      {"header split by a feed", "@PJL INFO\fSTATUS\nCODE=1\n\f", false, {}, {}, {}, 0},
  };
  for (const StatusCase &c : cases) {
    const PjlStatusScan scan = FindPjlStatus(c.bytes);
    EXPECT_EQ(scan.found, c.found) << c.what;
    // Without an answer on both sides there is nothing to compare; a mismatch has already been
    // reported above.
    if (!scan.found || !c.found) {
      continue;
    }
    EXPECT_EQ(scan.status.code, c.code) << c.what;
    EXPECT_EQ(scan.status.display, c.display) << c.what;
    EXPECT_EQ(scan.status.online, c.online) << c.what;
    // The end is the offset just past the answer's form feed. With two answers it is the length of
    // the first, so the second is still there for a later scan.
    EXPECT_EQ(scan.end, c.end == 0 ? c.bytes.size() : c.end) << c.what;
  }
}

TEST(StatusView, ShowsEveryFieldOrADashAndEscapesTheDisplay) {
  // The display holds an escape sequence and a line feed. Printed raw, the feed would split the
  // DISPLAY line in two.
  PjlStatus full;
  full.code = 10001;
  full.display = "READY\x1b[2J\n";
  full.online = false;
  EXPECT_EQ(StatusLines(full), "CODE     10001\nDISPLAY  READY\\x1b[2J\\n\nONLINE   FALSE\n");
  // A null pointer leaves the "raw" key out altogether; the call below passes a text and gets the
  // key.
  EXPECT_EQ(StatusJson(full, nullptr),
            "{\"code\":10001,\"display\":\"READY\\u001b[2J\\n\",\"online\":false}");
  // Unset fields are still shown, as a dash in the lines and as null in the JSON, so the layout
  // does not depend on what the printer sent.
  const PjlStatus empty;
  EXPECT_EQ(StatusLines(empty), "CODE     -\nDISPLAY  -\nONLINE   -\n");
  const std::string raw = "\f";
  EXPECT_EQ(StatusJson(empty, &raw),
            "{\"code\":null,\"display\":null,\"online\":null,\"raw\":\"\\u000c\"}");
}

}  // namespace
}  // namespace tandril::cli
