// Walking an agent's columns against scripted agents on a fake clock: the row and time
// bounds hold whatever the agent does.
#include <gtest/gtest.h>

#include <map>

#include "ports/mib_walk.h"
#include "ports/printer_counters.h"

namespace tandril::snmp {
namespace {

// Runs WalkColumns and AskPrinterCounters against a FakeAgent that supplies both the exchange and
// the clock. Both callbacks work on the same object, so time moves only when an exchange runs and
// the results do not depend on the machine's speed. A test fills the agent's table or sets its
// function, runs the walk with a row bound and a time bound in milliseconds, then checks the rows,
// the flags that tell why the walk stopped, and the exchanges it took.
const Oid kColumnA = {1, 3, 6, 1, 9, 1};
const Oid kColumnB = {1, 3, 6, 1, 9, 2};

Value IntAt(Oid oid, std::uint64_t n) {
  Value v;
  v.oid = std::move(oid);
  v.type = ValueType::kInteger;
  v.number = n;
  return v;
}

// Appends a two-number row index: Below(kColumnA, 1, 3) is 1.3.6.1.9.1.1.3.
Oid Below(const Oid &column, std::uint32_t a, std::uint32_t b) {
  Oid oid = column;
  oid.push_back(a);
  oid.push_back(b);
  return oid;
}

// An agent as a sorted table of objects, or as a function of the object asked after; each
// exchange moves the clock by `costMs` and the time each timeout allowed, when it says so.
struct FakeAgent {
  std::map<Oid, Value> objects;
  std::function<Value(const Oid &)> next;  // instead of `objects`, when set
  std::uint64_t clockMs = 1000;
  std::uint64_t costMs = 1;
  bool silent = false;
  std::size_t exchanges = 0;
  std::vector<std::uint64_t> waits;  // the longest each exchange could take

  // Both lambdas hold `this`, so the FakeAgent must outlive the WalkIo and stay where it is while
  // a walk runs.
  WalkIo Io() {
    return {[this](const Agent &agent, std::span<const Oid> asked) {
              ++exchanges;
              waits.push_back(std::uint64_t{agent.timeoutMs} * (agent.retries + 1));
              Reply reply;
              if (silent) {
                // Silence costs the whole time allowed, so a walk that did not shorten its
                // timeouts would overrun its bound on the fake clock.
                clockMs += waits.back();
                reply.status = Status::kNoAnswer;
                return reply;
              }
              clockMs += costMs;
              reply.status = Status::kOk;
              for (const Oid &oid : asked) {
                if (next) {
                  reply.values.push_back(next(oid));
                  continue;
                }
                // upper_bound is strictly after the asked object: asking with the column itself
                // gives its first row, and asking with a row gives the one after it.
                const auto found = objects.upper_bound(oid);
                Value v;
                if (found == objects.end()) {
                  v.oid = oid;  // end of the MIB view
                } else {
                  v = found->second;
                }
                reply.values.push_back(v);
              }
              return reply;
            },
            [this] { return clockMs; }};
  }
  void Put(Value v) { objects[v.oid] = v; }
};

// Two attempts of 300 ms make 600 ms, more than the bounds of 250 and 500 ms below, so those tests
// see whether the timeouts are cut to fit.
Agent AnAgent() {
  Agent agent;
  agent.address = "127.0.0.1";
  agent.timeoutMs = 300;
  agent.retries = 1;
  return agent;
}

TEST(MibWalk, ColumnsOfDifferentLengthsAreWalkedTogether) {
  FakeAgent fake;
  for (std::uint32_t i = 1; i <= 3; ++i) {
    fake.Put(IntAt(Below(kColumnA, 1, i), i));
  }
  fake.Put(IntAt(Below(kColumnB, 1, 2), 20));
  // Sorts right after column B's only row, so B ends on an object outside the column and not on
  // the end of the table.
  fake.Put(IntAt({1, 3, 6, 1, 9, 3, 1, 1}, 99));  // the next column: not walked
  const Oid columns[] = {kColumnA, kColumnB};
  const ColumnWalk walk = WalkColumns(AnAgent(), columns, {10, 1000}, fake.Io());
  ASSERT_EQ(walk.status, Status::kOk);
  ASSERT_EQ(walk.columns[0].size(), 3u);
  ASSERT_EQ(walk.columns[1].size(), 1u);
  EXPECT_EQ(walk.columns[1][0].number, 20u);
  EXPECT_FALSE(walk.cut || walk.looped || walk.late);
  EXPECT_EQ(fake.exchanges, 4u);  // three rows, then the end of column A
}

TEST(MibWalk, AHostileAgentIsBoundedByRowsByOrderAndByTime) {
  const Oid columns[] = {kColumnA};
  {
    SCOPED_TRACE("rows without end");
    FakeAgent fake;
    fake.next = [](const Oid &after) {
      // The first question is the column itself, 6 numbers and so shorter than 8: the answer is
      // row 1.1. After that the last number grows by one each time: 1.2, 1.3 and on without end.
      Oid next = after.size() < kColumnA.size() + 2 ? Below(kColumnA, 1, 1) : after;
      next.back() += after.size() < kColumnA.size() + 2 ? 0 : 1;
      return IntAt(next, 1);
    };
    const ColumnWalk walk = WalkColumns(AnAgent(), columns, {33, 10'000}, fake.Io());
    EXPECT_EQ(walk.columns[0].size(), 33u);
    EXPECT_TRUE(walk.cut);
    // 33 rows at one row an exchange, with room for one more to find that the column goes on.
    EXPECT_LE(fake.exchanges, 34u);
  }
  {
    SCOPED_TRACE("the same object again");
    FakeAgent fake;
    // The second answer is the object just asked after, not a later one: the first row is kept and
    // the walk stops after two exchanges.
    fake.next = [](const Oid &) { return IntAt(Below(kColumnA, 1, 1), 1); };
    const ColumnWalk walk = WalkColumns(AnAgent(), columns, {33, 10'000}, fake.Io());
    EXPECT_EQ(walk.columns[0].size(), 1u);
    EXPECT_TRUE(walk.looped);
    EXPECT_EQ(fake.exchanges, 2u);
  }
  {
    SCOPED_TRACE("going back");
    FakeAgent fake;
    fake.next = [](const Oid &after) {
      // Row 1.5 comes first; asked what follows it, the agent gives 1.1, which sorts before it.
      return IntAt(Below(kColumnA, 1, after.size() > kColumnA.size() ? 1 : 5), 1);
    };
    const ColumnWalk walk = WalkColumns(AnAgent(), columns, {33, 10'000}, fake.Io());
    EXPECT_EQ(walk.columns[0].size(), 1u);
    EXPECT_TRUE(walk.looped);
  }
  {
    SCOPED_TRACE("slow answers");
    FakeAgent fake;
    fake.costMs = 40;
    fake.next = [](const Oid &after) {
      Oid next = after.size() < kColumnA.size() + 2 ? Below(kColumnA, 1, 0) : after;
      next.back() += 1;
      return IntAt(next, 1);
    };
    const std::uint64_t start = fake.clockMs;
    const ColumnWalk walk = WalkColumns(AnAgent(), columns, {33, 200}, fake.Io());
    EXPECT_TRUE(walk.late);
    EXPECT_EQ(walk.status, Status::kOk);
    // Five exchanges of 40 ms use up the 200 ms. The rows read by then are kept and the status
    // stays kOk; only `late` tells that the column may go on.
    EXPECT_EQ(walk.columns[0].size(), 5u);
    EXPECT_LE(fake.clockMs - start, 200u + 40u);
  }
}

TEST(MibWalk, NoExchangeWaitsPastTheBound) {
  FakeAgent fake;
  fake.silent = true;
  const Oid columns[] = {kColumnA};
  const std::uint64_t start = fake.clockMs;
  const ColumnWalk walk = WalkColumns(AnAgent(), columns, {33, 250}, fake.Io());
  EXPECT_EQ(walk.status, Status::kNoAnswer);
  EXPECT_LE(fake.clockMs - start, 250u);
  ASSERT_EQ(fake.waits.size(), 1u);
  EXPECT_EQ(fake.waits[0], 250u);  // 125 ms twice, not 300 ms twice

  FakeAgent tight;
  tight.silent = true;
  const ColumnWalk short_ = WalkColumns(AnAgent(), columns, {33, 7}, tight.Io());
  EXPECT_EQ(short_.status, Status::kNoAnswer);
  ASSERT_EQ(tight.waits.size(), 1u);
  // 7 is odd, so two equal attempts could not add up to it: 3 ms twice would leave 1 ms unused.
  EXPECT_EQ(tight.waits[0], 7u);  // one attempt with all of it

  FakeAgent none;
  // This agent would answer, so kNoAnswer comes from the walk itself: 2 ms is too little to start
  // an exchange.
  const ColumnWalk nothing = WalkColumns(AnAgent(), columns, {33, 2}, none.Io());
  EXPECT_EQ(nothing.status, Status::kNoAnswer);
  EXPECT_TRUE(nothing.late);
  EXPECT_EQ(none.exchanges, 0u);
}

TEST(PrinterCounters, PagesInOneExchangeThenSuppliesWithinWhatIsLeft) {
  FakeAgent fake;
  fake.Put(IntAt(Below(kMarkerCounterUnitColumn, 1, 1), kUnitImpressions));
  fake.Put(IntAt(Below(kMarkerLifeCountColumn, 1, 1), 5120));
  fake.Put(IntAt(Below(kMarkerLifeCountColumn, 1, 2), 7));
  for (std::uint32_t i = 1; i <= 2; ++i) {
    fake.Put(IntAt(Below(kSuppliesTypeColumn, 1, i), 3));
    fake.Put(IntAt(Below(kSuppliesMaxCapacityColumn, 1, i), 100));
    fake.Put(IntAt(Below(kSuppliesLevelColumn, 1, i), 10 * i));
  }
  const PrinterCounters pages = AskPrinterCounters(AnAgent(), kAskPages, 500, fake.Io());
  EXPECT_EQ(pages.status, Status::kOk);
  // The count of row 1.1, not the sum of both rows, which would be 5127.
  EXPECT_EQ(pages.pages, 5120u);
  EXPECT_FALSE(pages.suppliesRead);
  EXPECT_EQ(fake.exchanges, 1u);

  const PrinterCounters both =
      AskPrinterCounters(AnAgent(), kAskPages | kAskSupplies, 500, fake.Io());
  EXPECT_EQ(both.pages, 5120u);
  ASSERT_TRUE(both.suppliesRead);
  ASSERT_EQ(both.supplies.rows.size(), 2u);
  EXPECT_EQ(both.supplies.rows[1].level, 20);

  FakeAgent silent;
  silent.silent = true;
  const std::uint64_t start = silent.clockMs;
  const PrinterCounters none =
      AskPrinterCounters(AnAgent(), kAskPages | kAskSupplies, 500, silent.Io());
  EXPECT_EQ(none.status, Status::kNoAnswer);
  EXPECT_FALSE(none.pages);
  EXPECT_EQ(silent.exchanges, 1u);  // the supplies are not asked of an agent that is silent
  // The one exchange has to fit the bound by itself: the agent's own 300 ms twice would take 600.
  EXPECT_LE(silent.clockMs - start, 500u);
}

}  // namespace
}  // namespace tandril::snmp
