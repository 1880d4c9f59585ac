// The quirks table: its syntax, what a malformed entry does, which entry applies to which
// device, and the file the package ships.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "usb/usb_quirks.h"

namespace tandril {
namespace {

using posix::UsbQuirks;

// In rows where valid is false the ids and quirks are never compared, so their zeros are only
// filler.
struct EntryCase {
  const char *text;
  bool valid;
  std::uint16_t vendor;
  std::uint16_t product;
  UsbQuirks quirks;
};

// The refused rows pin the syntax: exactly four hex digits on each side of a colon, at least one
// flag, flag names in lower case, and "none" only on its own. Upper-case hex digits, tabs and
// surrounding blanks are accepted. A write size is refused when it is missing, negative, as small
// as 4 or as large as 99999999999.
TEST(UsbQuirkEntry, ParsesFlagsAndRefusesAnythingElseWhole) {
  const EntryCase cases[] = {
      {"04f9:000d unidirectional", true, 0x04f9, 0x000d, {.unidirectional = true}},
      {"  03F0:1104\tsoft-reset  delay-close ",
       true,
       0x03f0,
       0x1104,
       {.delayClose = true, .softReset = true}},
      {"abcd:ef01 no-reattach no-device-id write-size=4096",
       true,
       0xabcd,
       0xef01,
       {.noReattach = true, .noDeviceId = true, .writeSizeCap = 4096}},
      {"1234:5678 none", true, 0x1234, 0x5678, {}},
      {"1234:5678", false, 0, 0, {}},                       // no flags
      {"1234:5678 unidirectional bogus", false, 0, 0, {}},  // an unknown flag spoils the line
      {"1234:5678 none soft-reset", false, 0, 0, {}},
      {"1234:567 unidirectional", false, 0, 0, {}},
      {"12345:678 unidirectional", false, 0, 0, {}},
      {"0x12:5678 unidirectional", false, 0, 0, {}},
      {"1234-5678 unidirectional", false, 0, 0, {}},
      {"12g4:5678 unidirectional", false, 0, 0, {}},
      {"1234:5678 write-size=", false, 0, 0, {}},
      {"1234:5678 write-size=4", false, 0, 0, {}},
      {"1234:5678 write-size=99999999999", false, 0, 0, {}},
      {"1234:5678 write-size=-1", false, 0, 0, {}},
      {"1234:5678 Unidirectional", false, 0, 0, {}},
  };
  for (const EntryCase &c : cases) {
    SCOPED_TRACE(c.text);
    std::string problem;
    const auto entry = posix::ParseUsbQuirkEntry(c.text, problem);
    // This has to be an ASSERT, because the checks below dereference the entry and a wrongly
    // refused row would leave it empty.
    ASSERT_EQ(entry.has_value(), c.valid);
    // The problem text is the other half of the result: it is filled when a row is refused and
    // stays empty when it parses.
    EXPECT_EQ(problem.empty(), c.valid);
    if (c.valid) {
      EXPECT_EQ(entry->vendor, c.vendor);
      EXPECT_EQ(entry->product, c.product);
      EXPECT_EQ(entry->quirks, c.quirks);
    }
  }
  // A blank line is a third outcome, with neither an entry nor a problem, so a caller can tell it
  // from a malformed line.
  std::string problem;
  EXPECT_FALSE(posix::ParseUsbQuirkEntry("   ", problem));
  EXPECT_TRUE(problem.empty());
}

TEST(UsbQuirksFile, CommentsBlankLinesProblemsAndTheLastLineForAnId) {
  const auto table = posix::ParseUsbQuirksFile(
      "# a comment\n"
      "\n"
      "1111:2222 unidirectional # why\r\n"
      "3333:4444 nonsense\n"
      "1111:2222 soft-reset\n"
      "5555:6666 write-size=512");
  ASSERT_EQ(table.entries.size(), 2u);
  EXPECT_EQ(table.entries[0].vendor, 0x1111);
  EXPECT_EQ(table.entries[0].quirks, (UsbQuirks{.softReset = true}));
  // This entry comes from the last line, which has no newline at its end and must still be read.
  EXPECT_EQ(table.entries[1].quirks.writeSizeCap, 512u);
  ASSERT_EQ(table.problems.size(), 1u);
  // Lines are counted from 1, and comments and blank lines count too, so the number matches what
  // an editor shows.
  EXPECT_EQ(table.problems[0].line, 4u);
  EXPECT_NE(table.problems[0].text.find("nonsense"), std::string::npos);
}

TEST(UsbQuirksSetting, EntriesSeparatedBySemicolons) {
  // The trailing semicolon leaves an empty piece at the end, which must be neither an entry nor a
  // problem.
  const auto table = posix::ParseUsbQuirksSetting("1111:2222 none; 3333:4444 delay-close;");
  ASSERT_EQ(table.entries.size(), 2u);
  // "none" gives an entry with default quirks, not a missing entry; the lookup needs it to
  // override the file.
  EXPECT_EQ(table.entries[0].quirks, UsbQuirks{});
  EXPECT_TRUE(table.entries[1].quirks.delayClose);
  EXPECT_TRUE(table.problems.empty());
}

TEST(UsbQuirksLookup, AnEntryAppliesToExactlyItsVendorAndProduct) {
  const std::vector<posix::UsbQuirkEntry> file{
      {0x04f9, 0x000d, {.unidirectional = true}},
      {0x04f9, 0x000e, {.softReset = true}},
  };
  const std::vector<posix::UsbQuirkEntry> settings{
      {0x04f9, 0x000e, {}},  // "none": clears the file's entry
      {0x0d0f, 0x04f9, {.delayClose = true}},
  };
  struct Case {
    std::uint16_t vendor, product;
    posix::UsbQuirkSource source;
    UsbQuirks quirks;
  };
  // 04f9:000e stands in both tables and the settings win, even though their entry sets no quirk;
  // the source tells that apart from finding nothing. The last rows show that product 0 matches no
  // other product and that a vendor id off by one does not match.
  const Case cases[] = {
      {0x04f9, 0x000d, posix::UsbQuirkSource::kFile, {.unidirectional = true}},
      {0x04f9, 0x000e, posix::UsbQuirkSource::kSettings, {}},
      {0x0d0f, 0x04f9, posix::UsbQuirkSource::kSettings, {.delayClose = true}},
      {0x000d, 0x04f9, posix::UsbQuirkSource::kNone, {}},  // the ids the other way round
      {0x04f9, 0x0000, posix::UsbQuirkSource::kNone, {}},
      {0x04f8, 0x000d, posix::UsbQuirkSource::kNone, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(posix::FormatUsbId(c.vendor, c.product));
    const auto applied = posix::LookupUsbQuirks(file, settings, c.vendor, c.product);
    EXPECT_EQ(applied.source, c.source);
    EXPECT_EQ(applied.quirks, c.quirks);
  }
}

TEST(UsbQuirksFormat, RoundTripsThroughTheParser) {
  // The initializer is positional, so it depends on the member order: five flags, then the write
  // size cap.
  const UsbQuirks all{true, true, true, true, true, 65536};
  EXPECT_EQ(posix::FormatUsbQuirks(all),
            "unidirectional no-reattach delay-close soft-reset no-device-id write-size=65536");
  EXPECT_EQ(posix::FormatUsbQuirks({}), "none");
  // The empty set matters here: it must be written as "none", since an id with no flags after it
  // is refused.
  for (const UsbQuirks &quirks : {all, UsbQuirks{}, UsbQuirks{.noReattach = true}}) {
    std::string problem;
    const auto entry =
        posix::ParseUsbQuirkEntry("0001:0002 " + posix::FormatUsbQuirks(quirks), problem);
    ASSERT_TRUE(entry) << problem;
    EXPECT_EQ(entry->quirks, quirks);
  }
  // Both ids are padded to four digits, which the parser insists on.
  EXPECT_EQ(posix::FormatUsbId(0x4f9, 0xd), "04f9:000d");
}

TEST(ShippedQuirksFile, ParsesCleanlyWithTheKernelDriversOwnEntries) {
  std::ifstream in(TANDRIL_USB_QUIRKS_SOURCE);
  // Stopping here keeps an unreadable file from showing up further down as a misleading count of 0
  // entries.
  ASSERT_TRUE(in) << TANDRIL_USB_QUIRKS_SOURCE;
  std::stringstream text;
  text << in.rdbuf();
  const auto table = posix::ParseUsbQuirksFile(text.str());
  EXPECT_TRUE(table.problems.empty());
  // The count is pinned, so adding or removing an entry in the shipped file means changing this
  // number too.
  EXPECT_EQ(table.entries.size(), 15u);
  // The pairs deduce int from their literals, hence the casts to 16 bits in the call.
  for (const auto &[vendor, product] :
       {std::pair{0x03f0, 0x0004}, std::pair{0x0409, 0xf1be}, std::pair{0x04f9, 0x000d}}) {
    const auto applied = posix::LookupUsbQuirks(
        table.entries, {}, static_cast<std::uint16_t>(vendor), static_cast<std::uint16_t>(product));
    EXPECT_EQ(applied.quirks, UsbQuirks{.unidirectional = true});
  }
}

}  // namespace
}  // namespace tandril
