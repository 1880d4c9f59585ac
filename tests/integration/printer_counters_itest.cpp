// The page count and supplies read from a real snmpd serving a printer's marker and supplies
// tables: a normal printer, one with the special levels, and hostile agents.
#include <gtest/gtest.h>

#include <chrono>

#include "ports/printer_counters.h"
#include "support/snmpd_agent.h"

namespace tandril::snmp {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using testsupport::SnmpdAgent;
using MibObject = SnmpdAgent::MibObject;

// What a noisy machine may add to a bound.
constexpr milliseconds kSlack{900};

// Takes the port from the running snmpd, so the tests call it only after ok() has held.
Agent At(const SnmpdAgent &snmpd) {
  Agent agent;
  agent.address = "127.0.0.1";
  agent.port = snmpd.port();
  agent.timeoutMs = 500;
  agent.retries = 1;
  return agent;
}

// Builds a cell's object id: the column, then the device, then the row's own index, so
// Row(kSuppliesLevelColumn, 1, 4) ends in 1, 4. The column is copied first, which leaves the
// shared constant as it was.
Oid Row(const Oid &column, std::uint32_t device, std::uint32_t index) {
  Oid oid = column;
  oid.push_back(device);
  oid.push_back(index);
  return oid;
}

// One supply as four objects, all on device 1. Values are passed as text, so a test can serve a
// level no printer should give, such as "-7" or "half". The level must stay last: the hostile
// agent's test changes its type through mib.back().
std::vector<MibObject> Supply(std::uint32_t index, std::string description, std::string max,
                              std::string level, std::string type = "3") {
  return {{Row(kSuppliesTypeColumn, 1, index), "integer", std::move(type)},
          {Row(kSuppliesDescriptionColumn, 1, index), "string", std::move(description)},
          {Row(kSuppliesMaxCapacityColumn, 1, index), "integer", std::move(max)},
          {Row(kSuppliesLevelColumn, 1, index), "integer", std::move(level)}};
}

// The unit comes first and the count second; the hostile agent's test reaches the count as mib[1],
// so this order must hold.
std::vector<MibObject> Marker(std::string count, std::string unit = "7") {
  return {{Row(kMarkerCounterUnitColumn, 1, 1), "integer", std::move(unit)},
          {Row(kMarkerLifeCountColumn, 1, 1), "counter", std::move(count)}};
}

// Appends the parts in argument order. They are taken by value, so a list can be joined onto
// itself, as in mib = Joined(mib, ...).
template <typename... Parts>
std::vector<MibObject> Joined(Parts... parts) {
  std::vector<MibObject> all;
  (all.insert(all.end(), parts.begin(), parts.end()), ...);
  return all;
}

TEST(PrinterCountersAgent, ANormalPrinterGivesItsCountAndSupplies) {
  SnmpdAgent snmpd;
  ASSERT_TRUE(snmpd.ok()) << snmpd.error();
  // The second supply overrides the default type, so the kinds 3 and 15 below can only both match
  // if each row's own type is read.
  snmpd.SetPrinterMib(Joined(Marker("48213"), Supply(1, "Black Toner Cartridge", "200", "50"),
                             Supply(2, "Fuser Kit", "100000", "91000", "15")));
  const PrinterCounters got = AskPrinterCounters(At(snmpd), kAskPages | kAskSupplies, 2000);
  ASSERT_EQ(got.status, Status::kOk) << got.error;
  EXPECT_EQ(got.pages, 48213u);
  ASSERT_TRUE(got.suppliesRead);
  ASSERT_EQ(got.supplies.rows.size(), 2u);
  EXPECT_EQ(got.supplies.rows[0].description, "Black Toner Cartridge");
  EXPECT_EQ(got.supplies.rows[0].level, 50);
  EXPECT_EQ(got.supplies.rows[0].maxCapacity, 200);
  EXPECT_EQ(got.supplies.rows[0].kind, 3u);
  EXPECT_EQ(got.supplies.rows[1].kind, 15u);
  EXPECT_EQ(got.supplies.rows[1].level, 91000);
  EXPECT_FALSE(got.looped || got.late || got.supplies.cut);
}

TEST(PrinterCountersAgent, TheSpecialLevelsStaySpecialAndOtherNegativesAreRefused) {
  SnmpdAgent snmpd;
  ASSERT_TRUE(snmpd.ok()) << snmpd.error();
  // -1, -2 and -3 each have a meaning of their own and keep their rows, even where the capacity is
  // negative too. -7 has none, so four supplies served give three rows and one refused.
  snmpd.SetPrinterMib(Joined(Marker("10"), Supply(1, "Cyan", "-1", "-1"),
                             Supply(2, "Magenta", "-2", "-2"), Supply(3, "Yellow", "100", "-3"),
                             Supply(4, "Waste", "100", "-7")));
  const PrinterCounters got = AskPrinterCounters(At(snmpd), kAskPages | kAskSupplies, 2000);
  ASSERT_EQ(got.status, Status::kOk) << got.error;
  ASSERT_EQ(got.supplies.rows.size(), 3u);
  EXPECT_EQ(got.supplies.rows[0].level, kSupplyOther);
  EXPECT_EQ(got.supplies.rows[1].level, kSupplyUnknown);
  EXPECT_EQ(got.supplies.rows[2].level, kSupplySomeRemains);
  EXPECT_EQ(got.supplies.refused, 1u);
}

TEST(PrinterCountersAgent, AHostileAgentIsBoundedAndItsBadRowsLeftOut) {
  SnmpdAgent snmpd;
  ASSERT_TRUE(snmpd.ok()) << snmpd.error();
  std::vector<MibObject> mib = Marker("not a number", "7");
  mib[1].type = "string";  // a count of the wrong type
  mib = Joined(mib, Supply(1, "Text level", "100", "half"));
  // Must come right after the join above, while the last object is still supply 1's level; the
  // loop below appends more.
  mib.back().type = "string";
  // Adds 59 good rows, which must outnumber kSuppliesMax or there would be nothing to cut.
  for (std::uint32_t i = 2; i <= 60; ++i) {
    mib = Joined(mib, Supply(i, "Row " + std::to_string(i), "100", std::to_string(i)));
  }
  snmpd.SetPrinterMib(mib);
  const auto start = Clock::now();
  const PrinterCounters got = AskPrinterCounters(At(snmpd), kAskPages | kAskSupplies, 3000);
  EXPECT_LT(Clock::now() - start, milliseconds(3000) + kSlack);
  ASSERT_EQ(got.status, Status::kOk) << got.error;
  // A count of the wrong type leaves the pages unset, but the query as a whole still succeeds.
  EXPECT_FALSE(got.pages);
  ASSERT_EQ(got.supplies.rows.size(), kSuppliesMax);
  EXPECT_TRUE(got.supplies.cut);
  EXPECT_EQ(got.supplies.refused, 1u);
  // The refused row 1 takes no place in the result, so the first row kept is index 2.
  EXPECT_EQ(got.supplies.rows[0].index, 2u);
}

TEST(PrinterCountersAgent, ASlowAgentEndsTheWalkAtTheTimeBound) {
  SnmpdAgent snmpd;
  ASSERT_TRUE(snmpd.ok()) << snmpd.error();
  std::vector<MibObject> mib = Marker("77");
  // 30 supplies of four objects each make 120 delayed objects.
  for (std::uint32_t i = 1; i <= 30; ++i) {
    mib = Joined(mib, Supply(i, "Row", "100", "5"));
  }
  snmpd.SetPrinterMib(mib);
  snmpd.SetDelaySeconds(0.1);  // each object: a walk of 30 rows would take 12 s
  const auto start = Clock::now();
  const PrinterCounters got = AskPrinterCounters(At(snmpd), kAskPages | kAskSupplies, 1500);
  // At most 2400 ms with the slack, far below the full walk's 12 s, so a walk that ignored its
  // bound would fail here.
  EXPECT_LT(Clock::now() - start, milliseconds(1500) + kSlack);
  EXPECT_EQ(got.status, Status::kOk) << got.error;
  // Running out of time is not an error: the count read before the bound is kept, and late
  // together with suppliesRead tells that the supplies are not complete.
  EXPECT_EQ(got.pages, 77u);
  EXPECT_TRUE(got.late);
  EXPECT_FALSE(got.suppliesRead);
}

TEST(PrinterCountersAgent, AnAgentWithFixedObjectsAnswersThemItself) {
  const SnmpdAgent snmpd(Marker("48213"));
  ASSERT_TRUE(snmpd.ok()) << snmpd.error();
  const PrinterCounters got = AskPrinterCounters(At(snmpd), kAskPages | kAskSupplies, 2000);
  ASSERT_EQ(got.status, Status::kOk) << got.error;
  EXPECT_EQ(got.pages, 48213u);
  // No supplies is a finished reading with no rows, unlike the slow agent's case, where
  // suppliesRead stays false.
  EXPECT_TRUE(got.suppliesRead);
  EXPECT_TRUE(got.supplies.rows.empty());
}

}  // namespace
}  // namespace tandril::snmp
