#include "ports/registry_edit.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "ports/registry_file.h"
#include "posix/utf16_text.h"

namespace tandril::posix {
namespace {

using posix::FindRegistryValue;
using Bytes = std::vector<std::uint8_t>;
using posixtest::Utf16;

// The bytes that `data` stands for, as the reader sees it in a file of its own.
Bytes BytesOf(std::string_view data) {
  // The data is wrapped in the smallest file the reader accepts: one section and one value, with
  // no header line. If the reader rejects it, the test is marked as failed but goes on with
  // whatever is in `bytes`.
  Bytes bytes;
  EXPECT_TRUE(FindRegistryValue("[K]\n\"V\"=" + std::string(data) + "\n", "K", "V", bytes)) << data;
  return bytes;
}

struct SetCase {
  std::string label;
  std::string before;
  std::string key;
  std::string name;
  std::string data;
  std::string after;
};

// The value that counts is the last live one, and key and value names match in any letter case.
// With V under [K] and again under a later [k], only the second line changes. A [-K] line cancels
// what stands before it, so a value written above it would be lost; it goes into a later [K]
// section, which is added if there is none.
TEST(SetRegistryValue, ChangesOnlyTheValueLine) {
  // The expected texts also fix the layout. A new value goes right after the last line of the
  // key's last section, before the blank lines and comments that lead to the next one. A new
  // section is set off by a blank line, uses the file's own line ends, and leaves the file without
  // a final line end if it had none. Replacing a hex value takes its continuation lines along,
  // since they would otherwise be left behind as stray text.
  const SetCase cases[] = {
      {"empty input gets a header", "", "K", "V", "dword:00000001",
       "REGEDIT4\n\n[K]\n\"V\"=dword:00000001\n"},
      {"replaced in place, CRLF kept",
       "REGEDIT4\r\n\r\n; note\r\n[K]\r\n\"A\"=\"x\"\r\n  \"v\" = dword:0\r\n\"B\"=hex:01\r\n", "K",
       "V", "dword:00000001",
       "REGEDIT4\r\n\r\n; note\r\n[K]\r\n\"A\"=\"x\"\r\n  \"v\" = dword:00000001\r\n"
       "\"B\"=hex:01\r\n"},
      {"the last of several is replaced", "[K]\n\"V\"=dword:1\n[L]\n[k]\n\"V\"=dword:2\n", "K", "V",
       "\"a\"", "[K]\n\"V\"=dword:1\n[L]\n[k]\n\"V\"=\"a\"\n"},
      {"hex continuations are replaced with it",
       "[K]\n\"V\"=hex:01,\\\n  02,\\\n  03\n\"W\"=dword:1\n", "K", "V", "hex:04",
       "[K]\n\"V\"=hex:04\n\"W\"=dword:1\n"},
      {"a malformed definition is replaced", "[K]\n\"V\"=dword:123456789\n", "K", "V", "dword:1",
       "[K]\n\"V\"=dword:1\n"},
      {"deletion line is replaced", "[K]\n\"V\"=-\n", "K", "V", "dword:1", "[K]\n\"V\"=dword:1\n"},
      {"added at the end of the key's last section",
       "[K]\n\"A\"=dword:1\n\n[k]\n\"B\"=dword:2\n\n; next\n[L]\n\"V\"=dword:3\n", "K", "V",
       "dword:4",
       "[K]\n\"A\"=dword:1\n\n[k]\n\"B\"=dword:2\n\"V\"=dword:4\n\n; next\n[L]\n\"V\"=dword:3\n"},
      {"added after a header at the very end", "[K]", "K", "V", "dword:1", "[K]\n\"V\"=dword:1"},
      {"added after an unfinished hex line", "[K]\n\"A\"=hex:01,\\\n\n[L]\n", "K", "V", "dword:1",
       "[K]\n\"A\"=hex:01,\\\n\"V\"=dword:1\n\n[L]\n"},
      {"new section at the end", "REGEDIT4\n\n[L]\n\"V\"=dword:1\n", "K", "V", "dword:2",
       "REGEDIT4\n\n[L]\n\"V\"=dword:1\n\n[K]\n\"V\"=dword:2\n"},
      {"new section, no final line end kept", "REGEDIT4\r\n[L]\r\n\"V\"=dword:1", "K", "V",
       "dword:2", "REGEDIT4\r\n[L]\r\n\"V\"=dword:1\r\n\r\n[K]\r\n\"V\"=dword:2"},
      {"a similarly named key is another key", "[K2]\n\"V\"=dword:1\n", "K", "V", "dword:2",
       "[K2]\n\"V\"=dword:1\n\n[K]\n\"V\"=dword:2\n"},
      {"a deleted section does not take the value", "[K]\n\"V\"=dword:1\n[-K]\n", "K", "V",
       "dword:2", "[K]\n\"V\"=dword:1\n[-K]\n\n[K]\n\"V\"=dword:2\n"},
      {"the section after a deletion does", "[K]\n\"V\"=dword:1\n[-K]\n[K]\n", "K", "V", "dword:2",
       "[K]\n\"V\"=dword:1\n[-K]\n[K]\n\"V\"=dword:2\n"},
      {"default value", "[K]\n", "K", "", "\"d\"", "[K]\n@=\"d\"\n"},
      {"name with quote and backslash", "[K]\n", "K", "a\"\\b", "dword:1",
       "[K]\n\"a\\\"\\\\b\"=dword:1\n"},
      {"UTF-8 mark only", "\xEF\xBB\xBF", "K", "V", "dword:1",
       "\xEF\xBB\xBFREGEDIT4\n\n[K]\n\"V\"=dword:1\n"},
  };
  for (const SetCase &c : cases) {
    const std::string after = SetRegistryValue(c.before, c.key, c.name, c.data);
    EXPECT_EQ(after, c.after) << c.label;
    Bytes data;
    // An exact text match is not enough: the reader must also find the new value as the live one,
    // past any earlier definition or deleted section.
    EXPECT_TRUE(FindRegistryValue(after, c.key, c.name, data)) << c.label;
    EXPECT_EQ(data, BytesOf(c.data)) << c.label;
  }
}

TEST(SetRegistryValue, KeepsUtf16TextUtf16) {
  // A lone surrogate and a pair in untouched lines must come back as the same code units.
  const std::u16string head =
      u"Windows Registry Editor Version 5.00\r\n\r\n\"X\"=\"\xD800\U0001F5A8\"\r\n"
      u"[HKEY_LOCAL_MACHINE\\Software\\Tandril\\Ports]\r\n";
  const std::string before = Utf16(head + u"\"LPT1\"=\"/dev/lp0\"\r\n; \u00e9\r\n");
  const std::string after = SetRegistryValue(before, "HKEY_LOCAL_MACHINE\\Software\\Tandril\\Ports",
                                             "LPT1", QuoteRegistryString("/dev/\xC3\xA9"));
  // The value was passed as UTF-8, C3 A9, and has to be stored as the single code unit 00E9.
  EXPECT_EQ(after, Utf16(head + u"\"LPT1\"=\"/dev/\u00e9\"\r\n; \u00e9\r\n"));
  Bytes data;
  ASSERT_TRUE(
      FindRegistryValue(after, "HKEY_LOCAL_MACHINE\\Software\\Tandril\\Ports", "LPT1", data));
  // The reader returns strings as UTF-8 with a closing zero byte, whatever the encoding of the
  // file.
  EXPECT_EQ(data, (Bytes{'/', 'd', 'e', 'v', '/', 0xC3, 0xA9, 0}));

  // Empty UTF-16 text gets the version 5 header and CR LF line ends, while an empty byte string
  // gets REGEDIT4 and LF.
  EXPECT_EQ(SetRegistryValue(Utf16(u""), "K", "V", "dword:1"),
            Utf16(u"Windows Registry Editor Version 5.00\r\n\r\n[K]\r\n\"V\"=dword:1\r\n"));
  // The extra byte is half a code unit. The edit goes in before it, and the byte stays at the end.
  EXPECT_EQ(SetRegistryValue(Utf16(u"[K]\r\n") + "\x01", "K", "V", "dword:1"),
            Utf16(u"[K]\r\n\"V\"=dword:1\r\n") + "\x01");
}

TEST(QuoteRegistryString, EscapesQuotesAndRefusesControlCharacters) {
  // An empty result means refusal, which cannot be confused with quoted empty text, since that is
  // a pair of quotes. Besides control characters, broken UTF-8 is refused: a lead byte with
  // nothing after it, and an encoded surrogate.
  const std::pair<std::string, std::string> cases[] = {
      {"/dev/usb/lp0", "\"/dev/usb/lp0\""},
      {"a\\b\"c", "\"a\\\\b\\\"c\""},
      {"", "\"\""},
      {"\xC3\xA9 ;[x]=-", "\"\xC3\xA9 ;[x]=-\""},
      {"/dev/lp0\n[HKEY_LOCAL_MACHINE\\X]", ""},
      {"a\rb", ""},
      {"a\tb", ""},
      {std::string("a\0b", 3), ""},
      {"a\x7f", ""},
      {"\xC3", ""},
      {"\xED\xA0\x80", ""},
  };
  for (const auto &[text, quoted] : cases) {
    EXPECT_EQ(QuoteRegistryString(text), quoted) << text;
    if (!quoted.empty()) {
      Bytes expected(text.begin(), text.end());
      // Strings are stored with a closing zero, so even empty text reads back as one byte.
      expected.push_back(0);
      EXPECT_EQ(BytesOf(quoted), expected) << text;
    }
  }
}

// An edit that must be refused because of its key, its name or its data, with the other two left
// valid.
struct HostileCase {
  std::string label;
  std::string key;
  std::string name;
  std::string data;
};

TEST(SetRegistryValue, RefusesWhatCouldStartALineOrASection) {
  const std::string before = "REGEDIT4\n\n[K]\n\"V\"=dword:0\n";
  // Pasted in unchecked, these would alter the structure of the file: the name with line feeds
  // would open a section [X], "-K" would write a deletion, and a hex value ending in a backslash
  // would take in the line after it.
  const HostileCase cases[] = {
      {"newline in data", "K", "V", "\"/dev/lp0\"\n[HKEY_LOCAL_MACHINE\\X]\n\"V\"=dword:1"},
      {"CR in data", "K", "V", "dword:1\r"},
      {"newline in name", "K", "V\"=dword:1\n[X]\n\"W", "dword:1"},
      {"newline in key", "K]\n[X", "V", "dword:1"},
      {"key deletion", "-K", "V", "dword:1"},
      {"empty key", "", "V", "dword:1"},
      {"value deletion", "K", "V", "-"},
      {"empty data", "K", "V", ""},
      {"a refused quote", "K", "V", QuoteRegistryString("x\ny")},
      {"unquoted text", "K", "V", "/dev/lp0"},
      {"junk after a string", "K", "V", "\"a\" [X]"},
      {"unfinished hex", "K", "V", "hex:01,\\"},
      {"malformed dword", "K", "V", "dword:123456789"},
      {"not UTF-8", "K", "V", "\"\xFF\""},
  };
  for (const HostileCase &c : cases) {
    EXPECT_FALSE(IsWritableRegistryValue(c.key, c.name, c.data)) << c.label;
    EXPECT_EQ(SetRegistryValue(before, c.key, c.name, c.data), before) << c.label;
  }
  // Quotes, brackets and "=" in a name or a string are data, never syntax.
  std::string after = SetRegistryValue(before, "K", "V\"=dword:1", QuoteRegistryString("\"]\n"));
  // The line feed makes the quote come back empty, so the whole edit is refused.
  EXPECT_EQ(after, before);
  after = SetRegistryValue(before, "K", "W\"=dword:1 [X]", QuoteRegistryString("\"\n[X]"));
  EXPECT_EQ(after, before);
  // This text has quotes, a backslash and brackets but no control character, so it is written,
  // with the name escaped like the string.
  after = SetRegistryValue(before, "K", "W\"=dword:1 [X]", QuoteRegistryString("a\"\\[X]"));
  Bytes data;
  ASSERT_TRUE(FindRegistryValue(after, "K", "W\"=dword:1 [X]", data));
  EXPECT_EQ(data, (Bytes{'a', '"', '\\', '[', 'X', ']', 0}));
  ASSERT_TRUE(FindRegistryValue(after, "K", "V", data));
  // The value from `before` is untouched: dword:0 reads as four zero bytes.
  EXPECT_EQ(data, (Bytes{0, 0, 0, 0}));
  // Had the quote in the name ended it early, the file would now define a value W.
  EXPECT_FALSE(FindRegistryValue(after, "K", "W", data));
  EXPECT_FALSE(FindRegistryValue(after, "X", "W", data));
}

struct RemoveCase {
  std::string label;
  std::string before;
  std::string after;
};

// Every definition has to go, not just the last: with V=1 under [K] and V=2 under [k], dropping
// only the second would bring the first back to life. Section headers stay even when nothing is
// left below them.
TEST(RemoveRegistryValue, DropsEveryLiveDefinitionAndNothingElse) {
  const RemoveCase cases[] = {
      {"the one line goes, CRLF and comments stay",
       "REGEDIT4\r\n\r\n; note\r\n[K]\r\n\"A\"=\"x\"\r\n  \"v\" = dword:1\r\n\"B\"=hex:01\r\n",
       "REGEDIT4\r\n\r\n; note\r\n[K]\r\n\"A\"=\"x\"\r\n\"B\"=hex:01\r\n"},
      {"every section of the key, any letter case",
       "[K]\n\"V\"=dword:1\n[L]\n\"V\"=dword:3\n[k]\n\"V\"=dword:2\n",
       "[K]\n[L]\n\"V\"=dword:3\n[k]\n"},
      {"hex continuations go with it", "[K]\n\"V\"=hex:01,\\\n  02\n\"W\"=dword:1\n",
       "[K]\n\"W\"=dword:1\n"},
      {"the last line without a line end", "[K]\n\"W\"=dword:1\n\"V\"=dword:1",
       "[K]\n\"W\"=dword:1\n"},
      {"a value that is not there", "[K]\n\"W\"=dword:1\n", "[K]\n\"W\"=dword:1\n"},
      {"empty text", "", ""},
  };
  for (const RemoveCase &c : cases) {
    SCOPED_TRACE(c.label);
    const std::string after = RemoveRegistryValue(c.before, "K", "V");
    EXPECT_EQ(after, c.after);
    Bytes data;
    EXPECT_FALSE(FindRegistryValue(after, "K", "V", data));
  }
  const std::string utf16 = Utf16(
      u"Windows Registry Editor Version 5.00\r\n\r\n[K]\r\n"
      u"\"V\"=\"/dev/\u00e9\"\r\n; \u00e9\r\n");
  EXPECT_EQ(RemoveRegistryValue(utf16, "K", "V"),
            Utf16(u"Windows Registry Editor Version 5.00\r\n\r\n[K]\r\n; \u00e9\r\n"));
}

}  // namespace
}  // namespace tandril::posix
