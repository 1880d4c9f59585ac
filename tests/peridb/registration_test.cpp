// Registering peripherals, reading them back, listing and removing them.
#include <ctime>
#include <set>
#include <string>
#include <vector>

#include "peridb/db_fixture.h"

namespace tandril::peridb_test {
namespace {

using Registration = DbTest;

TEST_F(Registration, SameTripleKeepsItsIdentifierAndMovesLastSeen) {
  PeripheralId id = Add("Model A");
  ASSERT_NE(id, 0u) << DBLastError();
  // Pretend it was first and last seen long ago.
  DBClose();
  Exec("UPDATE peripherals SET first_seen = 100, last_seen = 100");
  Reopen();

  int64_t before = static_cast<int64_t>(std::time(nullptr));
  EXPECT_EQ(Add("Model A"), id);
  EXPECT_EQ(Total(), 1u);
  PeripheralRecord record{};
  ASSERT_EQ(DBGetRecord(id, &record), DB_OK) << DBLastError();
  EXPECT_EQ(record.firstSeen, 100);
  EXPECT_GE(record.lastSeen, before);
  EXPECT_LE(record.lastSeen, static_cast<int64_t>(std::time(nullptr)));
}

TEST_F(Registration, EachDifferentTripleGetsItsOwnIdentifier) {
  struct Triple {
    const char *name, *port, *type;
  };
  const Triple triples[] = {
      {"Model A", "LPT1", "Tandril"},  {"Model A", "LPT2", "Tandril"}, {"Model A", "LPT1", "TZN"},
      {"Model B", "LPT1", "Tandril"},  {"model a", "LPT1", "Tandril"},  // letter case counts
      {"Model A ", "LPT1", "Tandril"}, {"", "LPT1", "Tandril"},
  };
  std::vector<PeripheralId> ids;
  for (const Triple &t : triples) {
    ids.push_back(DBAddEntry(0, t.name, t.port, t.type));
    EXPECT_NE(ids.back(), 0u) << t.name << " " << t.port << " " << t.type << ": " << DBLastError();
  }
  EXPECT_EQ(std::set<PeripheralId>(ids.begin(), ids.end()).size(), std::size(triples));
  for (size_t i = 0; i < std::size(triples); ++i) {
    EXPECT_EQ(DBAddEntry(0, triples[i].name, triples[i].port, triples[i].type), ids[i]);
  }
  EXPECT_EQ(Total(), std::size(triples));
}

TEST_F(Registration, RepeatedProbesDoNotUseUpIdentifiers) {
  PeripheralId first = Add("Model A");
  for (int i = 0; i < 50; ++i) {
    ASSERT_EQ(Add("Model A"), first);
  }
  EXPECT_EQ(Add("Model B"), first + 1);
}

TEST_F(Registration, RemovedIdentifierIsNotGivenToAnotherPeripheral) {
  PeripheralId a = Add("Model A");
  PeripheralId b = Add("Model B");
  ASSERT_EQ(DBRemoveEntry(b), DB_OK) << DBLastError();
  PeripheralId c = Add("Model C");
  EXPECT_NE(c, 0u);
  EXPECT_NE(c, a);
  EXPECT_NE(c, b);
}

TEST_F(Registration, IdentifiersStayWithin32Bits) {
  ASSERT_NE(Add("Model A"), 0u);
  DBClose();
  Exec(OnServer() ? "ALTER TABLE peripherals ALTER COLUMN id RESTART WITH 4294967295"
                  : "UPDATE sqlite_sequence SET seq = 4294967294 WHERE name = 'peripherals'");
  Reopen();

  EXPECT_EQ(Add("Model B"), 0xFFFFFFFFu);
  EXPECT_EQ(Add("Model C"), 0u);
  EXPECT_NE(std::string(DBLastError()).find("identifiers"), std::string::npos) << DBLastError();
  EXPECT_EQ(Total(), 2u);
  // Existing peripherals are still found and refreshed.
  EXPECT_EQ(Add("Model B"), 0xFFFFFFFFu);
}

// Only the identifier CHECK means the identifiers ran out; any other refusal (here a
// trigger's) is reported in the database's own words.
TEST_F(Registration, ARefusedRowSaysWhatRefusedIt) {
  DBClose();
  RawExec(db_,
          "CREATE TRIGGER refuse BEFORE INSERT ON peripherals"
          " BEGIN SELECT RAISE(ABORT, 'refused by the test'); END");
  ASSERT_EQ(DBOpen(db_.c_str()), DB_OK) << DBLastError();

  EXPECT_EQ(Add("Model A"), 0u);
  const std::string why = DBLastError();
  EXPECT_NE(why.find("refused by the test"), std::string::npos) << why;
  EXPECT_EQ(why.find("identifiers"), std::string::npos) << why;
  EXPECT_EQ(Total(), 0u);
}

TEST_F(Registration, MissingOrOverlongTextsAreRefused) {
  const std::string overlong(1025, 'x');
  const std::string longest(1024, 'y');
  struct Case {
    const char *name, *port, *type;
  };
  const Case refused[] = {
      {nullptr, "LPT1", "Tandril"},
      {"Model", nullptr, "Tandril"},
      {"Model", "LPT1", nullptr},
      {overlong.c_str(), "LPT1", "Tandril"},
      {"Model", overlong.c_str(), "Tandril"},
      {"Model", "LPT1", overlong.c_str()},
  };
  for (const Case &c : refused) {
    EXPECT_EQ(DBAddEntry(0, c.name, c.port, c.type), 0u);
    EXPECT_STRNE(DBLastError(), "");
  }
  EXPECT_EQ(Total(), 0u);

  PeripheralId id = DBAddEntry(0, longest.c_str(), "LPT1", "Tandril");
  ASSERT_NE(id, 0u) << DBLastError();
  DBClose();
  EXPECT_EQ(Number("SELECT length(name) FROM peripherals"), 1024);
}

TEST_F(Registration, HostileTextsAreStoredAndReadBackUnchanged) {
  const std::string texts[] = {
      "O'Brien's \"Laser\"",
      "x; DELETE FROM peripherals; --",
      "'); DROP TABLE peripherals; --",
      "\")); DROP TABLE peripherals; --",
      "100% %s%n%x",
      "\xc3\x9cml\xc3\xa4ut \xe2\x82\xac",
      "\xff\xfe\x80\x01 raw bytes\x7f",
  };
  std::vector<PeripheralId> ids;
  for (const std::string &text : texts) {
    ids.push_back(Add(text, text.substr(0, 31), text.substr(0, 63)));
    ASSERT_NE(ids.back(), 0u) << text << ": " << DBLastError();
  }
  for (size_t i = 0; i < std::size(texts); ++i) {
    PeripheralRecord record{};
    ASSERT_EQ(DBGetRecord(ids[i], &record), DB_OK) << DBLastError();
    EXPECT_EQ(std::string(record.name), texts[i]);
    EXPECT_EQ(std::string(record.port), texts[i].substr(0, 31));
    EXPECT_EQ(std::string(record.type), texts[i].substr(0, 63));
    EXPECT_EQ(Add(texts[i], texts[i].substr(0, 31), texts[i].substr(0, 63)), ids[i]);
  }
  EXPECT_EQ(Total(), std::size(texts));
}

TEST_F(Registration, ListStaysValidUntilTheNextListCall) {
  PeripheralList *empty = DBGetList(DB_LIST_ALL);
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty->count, 0u);
  EXPECT_EQ(empty->head, nullptr);

  std::vector<PeripheralId> ids = {Add("A"), Add("B"), Add("C"), Add("D")};
  ASSERT_EQ(DBRemoveEntry(ids[1]), DB_OK);
  ids.erase(ids.begin() + 1);

  auto walk = [](const PeripheralList *list) {
    std::vector<PeripheralId> seen;
    for (const PeripheralNode *node = list->head; node != nullptr; node = node->next) {
      seen.push_back(node->value);
    }
    return seen;
  };
  PeripheralList *list = DBGetList(DB_LIST_ALL);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->count, 3u);
  EXPECT_EQ(walk(list), ids);

  // Registering and reading in between leave the handed-out list as it was.
  PeripheralId e = Add("E");
  (void)Name(ids[0]);
  EXPECT_EQ(list->count, 3u);
  EXPECT_EQ(walk(list), ids);

  ids.push_back(e);
  PeripheralList *next = DBGetList(DB_LIST_ALL);
  EXPECT_EQ(next->count, 4u);
  EXPECT_EQ(walk(next), ids);
  // Other selectors give the same list.
  EXPECT_EQ(walk(DBGetList(0)), ids);
}

TEST_F(Registration, ListRecordsCopiesWhatFitsAndCountsAll) {
  PeripheralId ids[] = {Add("A", "LPT1"), Add("B", "LPT2", "TZN"), Add("C", "LPT3")};
  PeripheralRecord records[3]{};
  records[2].id = 777;  // guard: beyond the capacity given
  uint32_t total = 0;
  ASSERT_EQ(DBListRecords(records, 2, &total), DB_OK) << DBLastError();
  EXPECT_EQ(total, 3u);
  EXPECT_EQ(records[0].id, ids[0]);
  EXPECT_STREQ(records[0].name, "A");
  EXPECT_EQ(records[1].id, ids[1]);
  EXPECT_STREQ(records[1].port, "LPT2");
  EXPECT_STREQ(records[1].type, "TZN");
  EXPECT_EQ(records[2].id, 777u);

  EXPECT_EQ(DBListRecords(nullptr, 1, &total), DB_ERROR_ARGUMENT);
  EXPECT_EQ(DBGetRecord(ids[0], nullptr), DB_ERROR_ARGUMENT);
}

TEST_F(Registration, RemovedEntryIsGone) {
  PeripheralId a = Add("A");
  PeripheralId b = Add("B");
  ASSERT_EQ(DBRemoveEntry(a), DB_OK) << DBLastError();
  EXPECT_EQ(Name(a), "");
  EXPECT_EQ(Name(b), "B");
  PeripheralRecord record{};
  EXPECT_EQ(DBGetRecord(a, &record), DB_ERROR_NOT_FOUND);
  EXPECT_EQ(DBRemoveEntry(a), DB_ERROR_NOT_FOUND);
  EXPECT_NE(std::string(DBLastError()).find("no peripheral"), std::string::npos);
  EXPECT_EQ(DBRemoveEntry(0), DB_ERROR_NOT_FOUND);
  EXPECT_EQ(Total(), 1u);
  // Registering it again makes a new entry.
  PeripheralId again = Add("A");
  EXPECT_NE(again, 0u);
  EXPECT_NE(again, a);
}

// Both stores keep the host's name as text: one that is not well-formed UTF-8, or does not
// fit a record, is refused when the database opens, the same way on both.
TEST_F(Registration, AHostNameThatCannotBeStoredIsRefusedAtOpen) {
  struct Case {
    std::string hostId;
    bool accepted;
  };
  const Case cases[] = {
      {"h\xc3\xb4te-\xe2\x9c\x93-\xf0\x9f\x96\xa8", true},
      {std::string(DB_HOST_ID_SIZE - 1, 'h'), true},
      {std::string(DB_HOST_ID_SIZE, 'h'), false},
      {"host-\xff", false},              // never in UTF-8
      {"host-\x80", false},              // a continuation without its lead
      {"host-\xc0\xae", false},          // an overlong '.'
      {"host-\xed\xa0\x80", false},      // a surrogate
      {"host-\xe2\x9c", false},          // cut short
      {"host-\xf4\x90\x80\x80", false},  // past U+10FFFF
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.hostId);
    DBClose();
    ScopedEnv host("TANDRIL_HOST_ID", c.hostId);
    if (!c.accepted) {
      EXPECT_EQ(DBOpen(location_.c_str()), DB_ERROR_OPEN);
      EXPECT_NE(std::string(DBLastError()).find("TANDRIL_HOST_ID"), std::string::npos)
          << DBLastError();
      EXPECT_EQ(Add("Model"), 0u);
      continue;
    }
    ASSERT_EQ(DBOpen(location_.c_str()), DB_OK) << DBLastError();
    const PeripheralId id = Add("Model of " + c.hostId);
    ASSERT_NE(id, 0u) << DBLastError();
    EXPECT_EQ(std::string(DBHostId()), c.hostId);
    FleetRecord rows[16]{};
    uint32_t total = 0;
    ASSERT_EQ(DBListFleet(rows, 16, &total), DB_OK) << DBLastError();
    bool found = false;
    for (uint32_t i = 0; i < total && i < 16; ++i) {
      found = found || (rows[i].peripheral.id == id && std::string(rows[i].host) == c.hostId);
    }
    EXPECT_TRUE(found);
  }
}

}  // namespace
}  // namespace tandril::peridb_test
