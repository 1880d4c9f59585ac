#include "ports/registry_file.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "posix/utf16_text.h"

namespace tandril::posix {
namespace {

using Bytes = std::vector<std::uint8_t>;
using posixtest::Utf16;

// The table's parent-key case cuts the last 8 characters, a backslash and the 7 letters of the
// last component, so a change of that component must change the count there too.
constexpr std::string_view kKey =
    "HKEY_LOCAL_MACHINE\\Software\\Veltrane\\ZQ Kestrune\\Applet Manager\\Applets\\Transport\\"
    "Tandril";
const std::string kSection = "[" + std::string(kKey) + "]\n";
const Bytes kOne = {1, 0, 0, 0};
const Bytes kTwo = {2, 0, 0, 0};

// An empty Bytes and nullopt are different answers here: "hex:" with no digits is a value that
// exists with no bytes, while nullopt means that the lookup must fail.
struct ReadCase {
  std::string label;
  std::string text;
  std::optional<Bytes> expected;  // "Enumerate" under kKey; nullopt: not found
};

TEST(FindRegistryValue, ReadsTheBytesOfATableOfFiles) {
  const std::string s = kSection;
  // Put before a malformed line, this shows that the bad line neither replaces nor removes what
  // was set: the answer must stay 2. Without it, a skipped line and a line that wiped the value
  // would look the same.
  const std::string v2 = "\"Enumerate\"=dword:00000002\n";  // an earlier, valid definition
  // Deletions work in file order: a "[-key]" line removes what came before it, for the key itself
  // and for keys below it, and a later section can set the value again. After such a line no
  // section is open, so values that follow belong nowhere. Cases with a NUL byte give their length
  // explicitly, since a string built from a plain literal would stop at the NUL; the 21 in the
  // last case counts the NUL and the line feed.
  const ReadCase cases[] = {
      // Headers, marks, line ends.
      {"REGEDIT4", "REGEDIT4\n\n" + s + "\"Enumerate\"=dword:00000001\n", kOne},
      {"version 5, CRLF",
       "Windows Registry Editor Version 5.00\r\n\r\n[" + std::string(kKey) +
           "]\r\n\"Enumerate\"=dword:00000001\r\n",
       kOne},
      {"UTF-8 mark", "\xEF\xBB\xBFREGEDIT4\n" + s + "\"Enumerate\"=dword:00000001\n", kOne},
      {"no header is read the same", s + "\"Enumerate\"=dword:00000001", kOne},
      {"header-like line inside", s + "REGEDIT4\n\"Enumerate\"=dword:1\n", kOne},
      {"CR at the very end", s + "\"Enumerate\"=dword:00000001\r", kOne},
      {"UTF-16 without its mark is not text",
       Utf16(u"REGEDIT4\r\n[HKEY_LOCAL_MACHINE\\Software\\Veltrane\\ZQ Kestrune\\Applet "
             u"Manager\\Applets\\Transport\\Tandril]\r\n\"Enumerate\"=dword:1\r\n")
           .substr(2),
       std::nullopt},
      // Letter case of keys, names and type words.
      {"key and name in other case",
       "[hkey_local_machine\\SOFTWARE\\veltrane\\zq kestrune\\applet manager\\APPLETS\\"
       "transport\\TANDRIL]\n\"eNUMERATE\"=DWORD:1\n",
       kOne},
      // A similarly named key is another key.
      {"longer sibling key", "[" + std::string(kKey) + "2]\n\"Enumerate\"=dword:1\n", std::nullopt},
      {"subkey", "[" + std::string(kKey) + "\\Sub]\n\"Enumerate\"=dword:1\n", std::nullopt},
      {"parent key",
       "[" + std::string(kKey.substr(0, kKey.size() - 8)) + "]\n\"Enumerate\"=dword:1\n",
       std::nullopt},
      {"similar name", s + "\"Enumerate2\"=dword:1\n\"Enumerat\"=dword:1\n", std::nullopt},
      {"value before any section", "\"Enumerate\"=dword:1\n", std::nullopt},
      // dword forms.
      {"dword one digit", s + "\"Enumerate\"=dword:a\n", Bytes{10, 0, 0, 0}},
      {"dword little-endian", s + "\"Enumerate\"=dword:12345678\n", Bytes{0x78, 0x56, 0x34, 0x12}},
      {"dword all ones", s + "\"Enumerate\"=dword:FFFFFFFF\n", Bytes{255, 255, 255, 255}},
      {"dword 9 digits", s + v2 + "\"Enumerate\"=dword:000000001\n", kTwo},
      {"dword non-hex", s + v2 + "\"Enumerate\"=dword:0000000g\n", kTwo},
      {"dword empty", s + v2 + "\"Enumerate\"=dword:\n", kTwo},
      {"dword 0x", s + v2 + "\"Enumerate\"=dword:0x1\n", kTwo},
      {"dword space", s + v2 + "\"Enumerate\"=dword: 1\n", kTwo},
      {"dword sign", s + v2 + "\"Enumerate\"=dword:-1\n", kTwo},
      {"bare number", s + v2 + "\"Enumerate\"=1\n", kTwo},
      {"no data", s + v2 + "\"Enumerate\"=\n", kTwo},
      {"no equals", s + v2 + "\"Enumerate\" dword:1\n", kTwo},
      // hex and hex(N).
      {"hex", s + "\"Enumerate\"=hex:01,00,0a,FF\n", Bytes{1, 0, 10, 255}},
      {"hex empty", s + "\"Enumerate\"=hex:\n", Bytes{}},
      {"hex one-digit bytes, spaces", s + "\"Enumerate\"=hex: 1 , 2,3\n", Bytes{1, 2, 3}},
      {"hex(7)", s + "\"Enumerate\"=hex(7):41,00,00\n", Bytes{0x41, 0, 0}},
      {"hex(b) type in hex", s + "\"Enumerate\"=HEX(b):01,00,00,00,00,00,00,00\n",
       Bytes{1, 0, 0, 0, 0, 0, 0, 0}},
      {"hex continuation", s + "\"Enumerate\"=hex:01,02,\\\n  03,\\\n\t04\n", Bytes{1, 2, 3, 4}},
      {"hex continuation CRLF", s + "\"Enumerate\"=hex:01,02,\\\r\n  03,04\r\n", Bytes{1, 2, 3, 4}},
      {"hex continuation missing at the end", s + v2 + "\"Enumerate\"=hex:01,\\\n", kTwo},
      {"hex continuation cut by a section",
       s + "\"Enumerate\"=hex:01,\\\n" + s + "\"Enumerate\"=dword:1\n", kOne},
      {"hex three digits", s + v2 + "\"Enumerate\"=hex:012\n", kTwo},
      {"hex trailing comma", s + v2 + "\"Enumerate\"=hex:01,\n", kTwo},
      {"hex empty byte", s + v2 + "\"Enumerate\"=hex:01,,02\n", kTwo},
      {"hex()", s + v2 + "\"Enumerate\"=hex():01\n", kTwo},
      {"hex(N) too long", s + v2 + "\"Enumerate\"=hex(123456789):01\n", kTwo},
      {"hex(N) not hex", s + v2 + "\"Enumerate\"=hex(z):01\n", kTwo},
      {"hex without colon", s + v2 + "\"Enumerate\"=hex 01\n", kTwo},
      // Quoted strings.
      {"string one", s + "\"Enumerate\"=\"1\"\n", Bytes{'1', 0}},
      {"string empty", s + "\"Enumerate\"=\"\"\n", Bytes{0}},
      {"string escapes", s + "\"Enumerate\"=\"a\\\\b\\\"c\"\n", Bytes{'a', '\\', 'b', '"', 'c', 0}},
      {"string raw bytes", s + "\"Enumerate\"=\"\xC3\xA9;[x]=\"\n",
       Bytes{0xC3, 0xA9, ';', '[', 'x', ']', '=', 0}},
      {"string other escape", s + v2 + "\"Enumerate\"=\"a\\nb\"\n", kTwo},
      {"string unterminated", s + v2 + "\"Enumerate\"=\"/dev/usb/lp0\n", kTwo},
      {"string trailing junk", s + v2 + "\"Enumerate\"=\"1\" ;x\n", kTwo},
      {"string trailing white space", s + "\"Enumerate\"=\"1\" \t\n", Bytes{'1', 0}},
      // White space and comments.
      {"white space around =", s + "  \"Enumerate\" \t= dword:1 \n", kOne},
      {"comment", s + ";\"Enumerate\"=dword:1\n  ; [x]\n", std::nullopt},
      {"escaped name", s + "\"Enu\\\\merate\"=dword:1\n", std::nullopt},
      // Deletions and later definitions.
      {"later wins", s + v2 + "\"Enumerate\"=dword:1\n", kOne},
      {"later section wins", s + "\"Enumerate\"=dword:1\n[x]\n" + s + v2, kTwo},
      {"value deleted", s + "\"Enumerate\"=dword:1\n\"Enumerate\"=-\n", std::nullopt},
      {"value deleted then set", s + "\"Enumerate\"=-\n\"Enumerate\"=dword:1\n", kOne},
      {"key deleted", s + "\"Enumerate\"=dword:1\n[-" + std::string(kKey) + "]\n", std::nullopt},
      {"parent deleted", s + "\"Enumerate\"=dword:1\n[-hkey_local_machine\\software\\Veltrane]\n",
       std::nullopt},
      {"sibling deleted", s + "\"Enumerate\"=dword:1\n[-" + std::string(kKey) + "2]\n", kOne},
      {"values after a deletion belong to no key",
       s + "[-HKEY_LOCAL_MACHINE\\Other]\n\"Enumerate\"=dword:1\n", std::nullopt},
      {"key deleted then made again",
       "[-" + std::string(kKey) + "]\n" + s + "\"Enumerate\"=dword:1\n", kOne},
      // Malformed lines.
      {"malformed lines skipped", s + "garbage\n\"x\n=\n\"Enumerate\"=dword:1\n]\n", kOne},
      {"bad section ends the section", s + "[" + std::string(kKey) + "\n\"Enumerate\"=dword:1\n",
       std::nullopt},
      {"empty section ends the section", s + "[]\n\"Enumerate\"=dword:1\n", std::nullopt},
      {"truncated mid-line", s + v2 + "\"Enumerate\"=dwo", kTwo},
      {"truncated in the name", s + v2 + "\"Enumer", kTwo},
      {"binary garbage around",
       std::string("\x00\xff\x01\n\x80\x81[\x00]\n", 10) + s + std::string("\x00\x7f\n", 3) +
           "\"Enumerate\"=dword:1\n" + std::string("\x01\x02\xfe", 3),
       kOne},
      {"NUL inside the line", s + v2 + std::string("\"Enumerate\"=dword:1\0\n", 21), kTwo},
  };
  for (const ReadCase &c : cases) {
    // Starts with a leftover byte, so the check for empty data below proves that a failed lookup
    // clears the output and does not merely leave it alone.
    Bytes data{9};
    const bool found = FindRegistryValue(c.text, kKey, "Enumerate", data);
    if (c.expected) {
      EXPECT_TRUE(found) << c.label;
      EXPECT_EQ(data, *c.expected) << c.label;
    } else {
      // A deleted value, a deleted key and a value that was never there all look alike to the
      // caller: false, with no data.
      EXPECT_FALSE(found) << c.label;
      EXPECT_TRUE(data.empty()) << c.label;
    }
  }
}

TEST(FindRegistryValue, ReadsUtf16LittleEndianAsUtf8) {
  // The text has one character of two UTF-8 bytes, U+00E9 as C3 A9, and one outside the basic
  // plane, a surrogate pair in UTF-16 that must be joined to give the four bytes F0 9F 96 A8. The
  // second value carries a continuation across a CRLF, so line joining is tried on converted text
  // too.
  std::string text = Utf16(
      u"Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\Software\\Tandril\\"
      u"Ports]\r\n\"LPT1\"=\"/dev/\u00e9\U0001F5A8\"\r\n\"LPT2\"=hex:01,\\\r\n  02\r\n");
  for (const std::string &t : {text, text + "\x41"}) {  // an odd last byte is no code unit
    Bytes data;
    ASSERT_TRUE(FindRegistryValue(t, "HKEY_LOCAL_MACHINE\\Software\\Tandril\\Ports", "lpt1", data));
    EXPECT_EQ(data, (Bytes{'/', 'd', 'e', 'v', '/', 0xC3, 0xA9, 0xF0, 0x9F, 0x96, 0xA8, 0}));
    ASSERT_TRUE(FindRegistryValue(t, "HKEY_LOCAL_MACHINE\\Software\\Tandril\\Ports", "LPT2", data));
    EXPECT_EQ(data, (Bytes{1, 2}));
  }
  // A code unit whose low byte is LF is one character, not a line end.
  Bytes data;
  // U+010A is stored as the bytes 0A 01, so a reader that split lines before decoding would break
  // the string in two. The stray "=" after the closing quote makes that line malformed, yet the
  // line after it must still be read.
  EXPECT_TRUE(
      FindRegistryValue(Utf16(u"[K]\r\n\"V\"=\"\u010a\"=\r\n\"W\"=dword:1\r\n"), "K", "W", data));
  EXPECT_FALSE(FindRegistryValue(Utf16(u"[K]\r\n\"V\"=\"\u010a\"=\r\n"), "K", "V", data));
}

// An unquoted @ and a quoted empty name are the same value, so the later of the two wins and gives
// 'b'. A quoted "@" is an ordinary name, and anything between the @ and the equals sign spoils the
// line.
TEST(FindRegistryValue, DefaultValueIsTheEmptyName) {
  Bytes data;
  EXPECT_TRUE(FindRegistryValue("[K]\n@=\"a\"\n", "K", "", data));
  EXPECT_EQ(data, (Bytes{'a', 0}));
  EXPECT_TRUE(FindRegistryValue("[K]\n@=\"a\"\n\"\"=\"b\"\n", "K", "", data));
  EXPECT_EQ(data, (Bytes{'b', 0}));
  EXPECT_FALSE(FindRegistryValue("[K]\n\"@\"=\"a\"\n", "K", "", data));
  EXPECT_FALSE(FindRegistryValue("[K]\n@x=\"a\"\n", "K", "", data));
  // Names are unescaped before they are compared: a\"b in the text becomes a"b, which then matches
  // A"B because letter case is ignored.
  EXPECT_TRUE(FindRegistryValue("[K]\n\"a\\\"b\"=dword:1\n", "K", "A\"B", data));
}

// The rest of the text stays in memory right behind each view, so a reader that ran past the end
// would find plausible data and give a wrong answer instead of crashing.
TEST(FindRegistryValue, StaysInsideAViewCutFromALargerText) {
  // The view ends inside a dword, a string and a continuation: nothing past it may count.
  const std::string whole = "[K]\n\"A\"=dword:123\n\"B\"=\"xy\"\n\"C\"=hex:01,\\\n 02\n";
  Bytes data;
  const std::string_view view(whole);
  // The view stops after "dword:1", which is complete in itself and gives 1; reading on would give
  // 0x123.
  ASSERT_TRUE(FindRegistryValue(view.substr(0, whole.find("23")), "K", "A", data));
  EXPECT_EQ(data, kOne);
  // Here the view ends at "x with no closing quote, so the string is unterminated and the value
  // does not count.
  EXPECT_FALSE(FindRegistryValue(view.substr(0, whole.find("y\"")), "K", "B", data));
  // The view ends just after the backslash and its line feed. A continuation with no next line
  // makes the whole value invalid, so the 01 already read is not returned.
  EXPECT_FALSE(FindRegistryValue(view.substr(0, whole.find(" 02")), "K", "C", data));
}

}  // namespace
}  // namespace tandril::posix
