// The status query and the counter read end at once when the caller says a job wants the
// port: no read after that, and nothing learned of the printer from a read cut short.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "cli/status_query.h"
#include "common/counter_read.h"

namespace tandril::cli {
namespace {

// A printer that takes everything and never answers; it counts the calls.
struct SilentPort {
  int reads = 0;
  std::string written;
};
SilentPort *g_port = nullptr;

uint32_t SilentRead(Channel *, void *, uint32_t *count) {
  ++g_port->reads;
  *count = 0;
  return TRX_OK;
}

uint32_t TakeAll(Channel *, const void *buffer, uint32_t *count) {
  g_port->written.append(static_cast<const char *>(buffer), *count);
  return TRX_OK;
}

host::Module SilentModule() {
  host::Module module;
  module.readChannel = SilentRead;
  module.writeChannel = TakeAll;
  return module;
}

// The caller's check that says "give way" from its `at`-th look on (0: the first).
struct GiveWayAt {
  int at;
  int looks = 0;
  bool operator()() { return looks++ >= at; }
};

TEST(GiveWay, TheStatusQueryEndsAtTheFirstLookThatSaysSo) {
  const host::Module module = SilentModule();
  struct Case {
    const char *what;
    int at;
    bool queried;  // the query went out
  };
  // Looks: one per read that sets aside what is waiting (one, the printer has nothing), one
  // before the query goes out, one per read after it.
  const Case cases[] = {
      {"before anything", 0, false},
      {"before the query goes out", 1, false},
      {"after the first read of the answer", 3, true},
      {"after five reads", 7, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    SilentPort port;
    g_port = &port;
    GiveWayAt check{c.at};
    const std::function<bool()> giveWay = [&check] { return check(); };
    StatusAnswer answer;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(QueryStatus(module, nullptr, std::chrono::seconds(30), answer, giveWay),
              QueryOutcome::kGaveWay);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    EXPECT_EQ(port.written.empty(), !c.queried) << port.written;
    // No read after the look that said so.
    EXPECT_EQ(check.looks, c.at + 1);
    EXPECT_EQ(port.reads, c.at - (c.queried ? 1 : 0));
    EXPECT_FALSE(answer.answered);
  }
  // Without the check, the same printer costs the whole wait.
  SilentPort port;
  g_port = &port;
  StatusAnswer answer;
  EXPECT_EQ(QueryStatus(module, nullptr, std::chrono::milliseconds(30), answer),
            QueryOutcome::kNoAnswer);
  EXPECT_FALSE(port.written.empty());
}

TEST(GiveWay, ACounterReadCutShortLearnsNothingOfWhatWentUnanswered) {
  const host::Module module = SilentModule();
  for (const int at : {0, 2}) {
    SCOPED_TRACE(at);
    SilentPort port;
    g_port = &port;
    GiveWayAt check{at};
    const host::CounterRead read = host::ReadPjlCounters(
        module, nullptr, host::kAskAll, std::chrono::seconds(30), [&check] { return check(); });
    EXPECT_TRUE(read.gaveWay);
    EXPECT_EQ(check.looks, at + 1);
    EXPECT_EQ(port.reads, at == 0 ? 0 : at - 1);
    EXPECT_EQ(port.written.empty(), at == 0);
    // The kept inventory still asks everything next time.
    const Inventory kept = host::MergeInventory(std::nullopt, 0, read, "");
    EXPECT_EQ(kept.ignored, 0u);
    EXPECT_EQ(host::QueriesToAsk(kept, 0), host::kAskAll);
  }
  // Read to its end, the same silence is learned.
  SilentPort port;
  g_port = &port;
  const host::CounterRead read =
      host::ReadPjlCounters(module, nullptr, host::kAskAll, std::chrono::milliseconds(30));
  EXPECT_FALSE(read.gaveWay);
  EXPECT_EQ(host::MergeInventory(std::nullopt, 0, read, "").ignored, host::kAskAll);
}

}  // namespace
}  // namespace tandril::cli
