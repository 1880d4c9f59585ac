// The INFO answers a counter read takes from the back channel, and what is learned from a
// read: which queries are asked again, what the inventory keeps.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>

#include "common/counter_read.h"
#include "common/pjl_info.h"

namespace tandril::host {
namespace {

using namespace std::string_literals;

// One reply and what must be read from it. `answered` holds the kAsk bits of the queries whose
// answer came in whole, apart from whether a value could be used. `model` and `config` default to
// empty, so rows about the count can stop at `pages`.
struct InfoCase {
  const char *what;
  std::string bytes;
  std::uint32_t answered;
  std::optional<std::uint64_t> pages;
  std::string model = {};
  std::string config = {};
};

// A finished block counts as answered even when its value is unusable: "PAGECOUNT=-3" gives the
// answered bit and no count. Without the closing form feed, "PAGECOUNT=12" gives neither. A caller
// can thus tell a printer that answered badly from one that has not answered.
TEST(PjlInfo, TakesTheCountOnlyFromItsOwnField) {
  // Eighteen digits are the longest count taken; the nineteen-digit row is refused although its
  // value would still fit in 64 bits. In the CONFIG row the tab before INTRAY1 is dropped and each
  // CRLF becomes a single newline. The NUL rows need the `s` suffix, or the string would end at
  // the first NUL.
  const InfoCase cases[] = {
      {"named", "@PJL INFO PAGECOUNT\r\nPAGECOUNT=1234\r\n\f", kAskPageCount, 1234},
      {"bare", "@PJL INFO PAGECOUNT\n  56 \n\f", kAskPageCount, 56},
      {"spaced and any case", "@pjl info pagecount\r\npagecount = 7\r\n\f", kAskPageCount, 7},
      {"zero", "@PJL INFO PAGECOUNT\nPAGECOUNT=0\n\f", kAskPageCount, 0},
      {"blank lines first", "@PJL INFO PAGECOUNT\r\n\r\n\r\n9\r\n\f", kAskPageCount, 9},
      {"another field first", "@PJL INFO PAGECOUNT\nCODE=10001\nPAGECOUNT=5\n\f", kAskPageCount,
       std::nullopt},
      {"negative", "@PJL INFO PAGECOUNT\nPAGECOUNT=-3\n\f", kAskPageCount, std::nullopt},
      {"unknown", "@PJL INFO PAGECOUNT\n\"?\"\n\f", kAskPageCount, std::nullopt},
      {"trailing words", "@PJL INFO PAGECOUNT\nPAGECOUNT=12 pages\n\f", kAskPageCount,
       std::nullopt},
      {"too long", "@PJL INFO PAGECOUNT\n1234567890123456789\n\f", kAskPageCount, std::nullopt},
      {"longest", "@PJL INFO PAGECOUNT\n999999999999999999\n\f", kAskPageCount,
       999999999999999999ull},
      {"empty answer", "@PJL INFO PAGECOUNT\n\f", kAskPageCount, std::nullopt},
      {"unfinished", "@PJL INFO PAGECOUNT\nPAGECOUNT=12\n", 0, std::nullopt},
      {"status block is not a count", "@PJL INFO STATUS\nCODE=10001\n\f", 0, std::nullopt},
      {"count in a status block", "@PJL USTATUS DEVICE\nPAGECOUNT=4\n\f", 0, std::nullopt},
      {"stray bytes before", "xx\x01\n@PJL INFO PAGECOUNT\n42\n\f", kAskPageCount, 42},
      {"first of two", "@PJL INFO PAGECOUNT\n1\n\f@PJL INFO PAGECOUNT\n2\n\f", kAskPageCount, 1},
      {"all three",
       "@PJL INFO ID\r\n\"ZQ Marlin\"\r\n\f@PJL USTATUS DEVICE\r\nCODE=10001\r\n\f"
       "@PJL INFO CONFIG\r\nIN TRAYS [1 ENUMERATED]\r\n\tINTRAY1\r\nDUPLEX\r\n\f"
       "@PJL INFO PAGECOUNT\r\nPAGECOUNT=3\r\n\f",
       kAskAll, 3, "ZQ Marlin", "IN TRAYS [1 ENUMERATED]\nINTRAY1\nDUPLEX\n"},
      {"id unquoted", "@PJL INFO ID\nModel X\n\f", kAskId, std::nullopt, "Model X"},
      {"nul bytes", "@PJL INFO ID\n\"A\0B\"\n\f"s, kAskId, std::nullopt, "A\0B"s},
  };
  // EXPECT rather than ASSERT, so one bad row does not hide the others, and `c.what` names the row
  // in each message.
  for (const InfoCase &c : cases) {
    const PjlInfo info = FindPjlInfo(c.bytes);
    EXPECT_EQ(info.answered, c.answered) << c.what;
    EXPECT_EQ(info.pages, c.pages) << c.what;
    EXPECT_EQ(info.model, c.model) << c.what;
    EXPECT_EQ(info.config, c.config) << c.what;
  }
}

// The two limits cut differently. CONFIG may lose lines from its end but keeps no half line, while
// the model is a single line and is cut at exactly its byte limit.
TEST(PjlInfo, LongAnswersAreCutAtWholeLines) {
  std::string bytes = "@PJL INFO CONFIG\n";
  // The lines are 16, 17 and 18 bytes long as the number grows, 10 * 16 + 90 * 17 + 100 * 18 =
  // 3490 bytes in all. The total has to stay above kMaxConfigBytes for this test to exercise a
  // cut.
  for (int i = 0; i < 200; ++i) {
    bytes += "LINE" + std::to_string(i) + "=SOMETHING\n";
  }
  bytes += "\f@PJL INFO ID\n\"" + std::string(300, 'm') + "\"\n\f";
  const PjlInfo info = FindPjlInfo(bytes);
  EXPECT_LE(info.config.size(), kMaxConfigBytes);
  EXPECT_EQ(info.config.back(), '\n');
  // rfind with position 0 can match only at the start, so this is a "starts with" check: the first
  // line survives and the cut falls at the end.
  EXPECT_EQ(info.config.rfind("LINE0=SOMETHING\n", 0), 0u);
  EXPECT_EQ(info.model, std::string(kMaxModelBytes, 'm'));
}

// A read loop asks for no more than could still be missing from an answer, so it never waits
// out a read timeout for bytes a complete answer does not have.
TEST(PjlInfo, TheCollectorAsksForTheFewestBytesThatCouldCompleteAnAnswer) {
  // `fewest` is the shortest rest of a reply that could still finish one of the queries in
  // `asked`, given the bytes in `fed`.
  struct Case {
    const char *what;
    std::string fed;
    std::uint32_t asked;
    std::size_t fewest;
  };
  // The shortest answer is its header and a form feed. "@PJL INFO PAGECOUNT" is 19 bytes, so 20;
  // "@PJL INFO ID" is 12, so 13, the smallest of the three when all are asked. After the 13 bytes
  // "@PJL INFO PAG", 20 - 13 = 7 remain. Inside a block only the form feed is certain to be
  // missing, so 1. With everything answered the result is still 1, not 0.
  const Case cases[] = {
      {"nothing yet, the count", "", kAskPageCount, 20},
      {"nothing yet, all three", "", kAskAll, 13},
      {"part of the header", "@PJL INFO PAG", kAskPageCount, 7},
      {"the header in another case", "@pjl info pagecount", kAskPageCount, 1},
      {"after the header", "@PJL INFO PAGECOUNT\r\nPAGE", kAskPageCount, 1},
      {"another message in progress", "@PJL USTATUS DEVICE\r\n", kAskPageCount, 1},
      {"after a whole answer", "@PJL INFO ID\n\"M\"\n\f", kAskId | kAskPageCount, 20},
      {"all answered", "@PJL INFO PAGECOUNT\n1\n\f", kAskPageCount, 1},
  };
  for (const Case &c : cases) {
    // The collector carries state from one Feed to the next, so each row starts with a new one.
    PjlInfoCollector collector;
    collector.Feed(c.fed);
    EXPECT_EQ(collector.Fewest(c.asked), c.fewest) << c.what;
  }
}

// The same answers whatever sizes the back channel's reads had.
TEST(PjlInfo, TheCollectorFindsWhatTheWholeReplyHoldsWhereverItIsSplit) {
  // 98 bytes in three blocks. The unasked status block comes first, so the splits also fall inside
  // a message that has to be skipped.
  const std::string reply =
      "@PJL USTATUS DEVICE\r\nCODE=10001\r\n\f@PJL INFO ID\r\n\"ZQ Marlin\"\r\n\f"
      "@PJL INFO PAGECOUNT\r\nPAGECOUNT=77\r\n\f";
  const PjlInfo whole = FindPjlInfo(reply);
  // Checks the reference itself first: if the whole reply gave no count, the comparisons below
  // could pass with both sides empty.
  ASSERT_EQ(whole.pages, 77u);
  // The first cut visits every offset, both ends included; the second moves on from it in steps of
  // 7 to keep the number of runs down. Where a is 0 or b equals a, one of the pieces is empty, so
  // an empty Feed must change nothing.
  for (std::size_t a = 0; a <= reply.size(); ++a) {
    for (std::size_t b = a; b <= reply.size(); b += 7) {
      PjlInfoCollector collector;
      collector.Feed(std::string_view(reply).substr(0, a));
      collector.Feed(std::string_view(reply).substr(a, b - a));
      collector.Feed(std::string_view(reply).substr(b));
      ASSERT_EQ(collector.info().pages, whole.pages) << a << " " << b;
      ASSERT_EQ(collector.info().model, whole.model) << a << " " << b;
      ASSERT_EQ(collector.info().answered, whole.answered) << a << " " << b;
    }
  }
}

// Nothing wanted gives an empty string, without even the exit sequence, so no bytes need to be
// sent. Otherwise the sequence stands once at the front and the queries follow in the fixed order
// ID, CONFIG, PAGECOUNT.
TEST(PjlInfo, QueryAsksWhatIsWanted) {
  EXPECT_EQ(PjlInfoQuery(0), "");
  EXPECT_EQ(PjlInfoQuery(kAskPageCount), "\x1b%-12345X@PJL INFO PAGECOUNT\r\n");
  EXPECT_EQ(PjlInfoQuery(kAskAll),
            "\x1b%-12345X@PJL INFO ID\r\n@PJL INFO CONFIG\r\n@PJL INFO PAGECOUNT\r\n");
}

// An inventory stored at time `at` with the queries in `ignored` marked as unanswered. The `{}`
// zeroes the rest, so the other text fields are empty strings.
Inventory Kept(std::int64_t at, std::uint32_t ignored) {
  Inventory inventory{};
  inventory.at = at;
  inventory.ignored = ignored;
  std::strcpy(inventory.model, "Old Model");
  return inventory;
}

// An ignored query is not asked again until the printer is discovered after it was learned.
TEST(CounterLearning, AnIgnoredQueryWaitsForTheNextDiscovery) {
  struct Case {
    const char *what;
    std::optional<Inventory> kept;
    std::int64_t lastSeen;
    std::uint32_t ask;
  };
  // What was ignored holds while the inventory is at least as new as the last discovery. Kept at
  // 200 and seen at 100, the count is left out; kept at 100 and seen at 100, it still is; kept at
  // 200 and seen at 300, all three are asked again.
  const Case cases[] = {
      {"nothing kept", std::nullopt, 100, kAskAll},
      {"ignored count", Kept(200, kAskPageCount), 100, kAskId | kAskConfig},
      {"ignored since the same second", Kept(100, kAskPageCount), 100, kAskId | kAskConfig},
      {"discovered since", Kept(200, kAskPageCount), 300, kAskAll},
      {"all ignored", Kept(200, kAskAll), 100, 0},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(QueriesToAsk(c.kept, c.lastSeen), c.ask) << c.what;
  }
  // The third argument narrows what is wanted; the rows above leave it out and can get all three.
  EXPECT_EQ(QueriesToAsk(std::nullopt, 0, kAskPageCount), kAskPageCount);
}

// Follows the ignored mask through four merges: silence added, old silence dropped, an answer
// clearing a bit, and a failed read that leaves no mark.
TEST(CounterLearning, TheInventoryKeepsAnswersAndLearnsSilence) {
  CounterRead read;
  read.asked = kAskPageCount | kAskId;
  read.info.answered = kAskId;
  read.info.model = "ZQ Osprey";
  read.unanswered = kAskPageCount;
  const std::string id = "MFG:ZQ;MDL:ZQ Osprey;SN:ABC123;";
  // The inventory of 200 is newer than the discovery at 100, so its CONFIG bit stays and the
  // read's unanswered PAGECOUNT joins it. The model comes from the read and replaces "Old Model";
  // the serial comes from the SN field of the device ID.
  Inventory merged = MergeInventory(Kept(200, kAskConfig), 100, read, id);
  EXPECT_EQ(merged.ignored, kAskPageCount | kAskConfig);
  EXPECT_STREQ(merged.model, "ZQ Osprey");
  EXPECT_STREQ(merged.serial, "ABC123");
  EXPECT_EQ(std::string(merged.deviceId), id);

  // Discovered again since: the old silence is forgotten, the new one kept.
  merged = MergeInventory(Kept(200, kAskConfig), 300, read, "");
  EXPECT_EQ(merged.ignored, kAskPageCount);
  // A query that answers now is no longer ignored; a failed read teaches nothing.
  read.info.answered = kAskPageCount | kAskId;
  read.unanswered = 0;
  EXPECT_EQ(MergeInventory(Kept(200, kAskPageCount), 100, read, "").ignored, 0u);
  // All three queries are marked unanswered, but `failed` is set, so the silence may be the
  // connection's and not the printer's. Learning from it would stop the queries until the next
  // discovery.
  CounterRead failed;
  failed.asked = kAskAll;
  failed.unanswered = kAskAll;
  failed.failed = true;
  EXPECT_EQ(MergeInventory(std::nullopt, 100, failed, "").ignored, 0u);
}

// The key is matched in any case, after an optional space, and the last field needs no semicolon.
// It must begin a field: in "DESCRIPTION:SN:no" the SN is part of a value and gives no serial.
TEST(CounterLearning, SerialFromTheDeviceIdByAnyOfItsNames) {
  EXPECT_EQ(SerialOf("MFG:ZQ;SN:1;"), "1");
  EXPECT_EQ(SerialOf("MFG:ZQ; SERN:X-2"), "X-2");
  EXPECT_EQ(SerialOf("serialnumber:abc;MDL:m;"), "abc");
  EXPECT_EQ(SerialOf("MFG:ZQ;DESCRIPTION:SN:no;"), "");
  EXPECT_EQ(SerialOf(""), "");
}

// The name is compared exactly, case included, so "tandril" is refused like any other name.
TEST(CounterLearning, OnlyTandrilPrintersAreAsked) {
  EXPECT_TRUE(AsksPjlCounters("Tandril"));
  EXPECT_FALSE(AsksPjlCounters("TZN"));
  EXPECT_FALSE(AsksPjlCounters("tandril"));
  EXPECT_FALSE(AsksPjlCounters(""));
}

}  // namespace
}  // namespace tandril::host
