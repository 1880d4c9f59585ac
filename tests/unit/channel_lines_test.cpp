// When a channel reads the port's status lines and records them for other processes: at
// open, after a transfer that failed or stalled, and after one that went through while the
// record still showed something set; never otherwise.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "channel/channel.h"
#include "fakes/fake_peridb.h"
#include "fakes/fake_platform.h"
#include "tandril/transport.h"

namespace tandril {
namespace {

using ::testing::ElementsAreArray;

enum class Op { kWrite, kRead };

// One transfer on the channel its case opened. The steps of a case share that channel, so what one
// expects depends on what the earlier ones left on record.
struct Step {
  Op op;
  fake::WriteMode mode;               // for a write
  bool readFails;                     // for a read
  platform::PortLines lines;          // what the lines read as from this step on
  // Empty means that the transfer must neither read the lines nor record them.
  std::vector<std::string> expected;  // the lines calls this step makes
};

struct LinesCase {
  const char *label;
  platform::PortLines atOpen;
  std::vector<std::string> openExpected;
  std::vector<Step> steps;
};

// The first flag says whether the port gave its lines at all: all false is recorded as "none", the
// first alone as "clear". Each further flag adds a name, so the third and fourth together give
// "offline,error".
constexpr platform::PortLines kNone{};
constexpr platform::PortLines kClear{true, false, false, false, false};
constexpr platform::PortLines kPaperOut{true, true, false, false, false};
constexpr platform::PortLines kOfflineError{true, false, true, true, false};
// Unlike the other set lines, a recorded busy does not make the next whole write read again, so
// the record can still say busy once the port is free.
constexpr platform::PortLines kBusy{true, false, false, false, true};

// Only the calls about status lines, in order.
std::vector<std::string> LinesCalls() {
  std::vector<std::string> calls;
  for (const std::string &entry : fake::CallLog()) {
    // Position 0 turns rfind into a prefix test, which drops the open's other entries, such as
    // "open LPT1" and "timeouts LPT1".
    if (entry.rfind("lines ", 0) == 0 || entry.rfind("record ", 0) == 0) {
      calls.push_back(entry);
    }
  }
  return calls;
}

// In the stall case the open records "clear" and two stalled writes each record "paper-out". The
// first whole write then finds a set line on record, reads again and records "clear"; the second
// finds nothing set and makes no lines call. Without that second look, other processes would go on
// seeing paper-out after the port recovered.
TEST(ChannelLinesTest, LinesAreRecordedAtOpenAndWhenATransferStopsOrRecovers) {
  const std::vector<std::string> read = {"lines LPT1"};
  const auto recorded = [](const char *what) {
    return std::vector<std::string>{"lines LPT1", std::string("record LPT1 ") + what};
  };
  const LinesCase cases[] = {
      {"a clean port: once at open, then never while transfers go through",
       kClear,
       recorded("clear"),
       {{Op::kWrite, fake::WriteMode::kAll, false, kClear, {}},
        {Op::kRead, fake::WriteMode::kAll, false, kClear, {}},  // nothing arrives: no stall
        {Op::kWrite, fake::WriteMode::kAll, false, kPaperOut, {}}}},
      {"a stall records what stopped it, the next whole write that it cleared",
       kClear,
       recorded("clear"),
       {{Op::kWrite, fake::WriteMode::kStall, false, kPaperOut, recorded("paper-out")},
        {Op::kWrite, fake::WriteMode::kStall, false, kPaperOut, recorded("paper-out")},
        {Op::kWrite, fake::WriteMode::kAll, false, kClear, recorded("clear")},
        {Op::kWrite, fake::WriteMode::kAll, false, kClear, {}}}},
      {"a write taken in part or not at all counts as stalled",
       kClear,
       recorded("clear"),
       {{Op::kWrite, fake::WriteMode::kPieces, false, kBusy, recorded("busy")},
        {Op::kWrite, fake::WriteMode::kZero, false, kBusy, recorded("busy")}}},
      {"busy is recorded where a write stops, but keeps no whole transfer re-reading",
       kClear,
       recorded("clear"),
       {{Op::kWrite, fake::WriteMode::kZero, false, kBusy, recorded("busy")},
        {Op::kWrite, fake::WriteMode::kAll, false, kBusy, {}},
        {Op::kWrite, fake::WriteMode::kAll, false, kClear, {}}}},
      {"failed writes and reads record the lines",
       kClear,
       recorded("clear"),
       {{Op::kWrite, fake::WriteMode::kFail, false, kOfflineError, recorded("offline,error")},
        {Op::kRead, fake::WriteMode::kAll, true, kOfflineError, recorded("offline,error")},
        {Op::kRead, fake::WriteMode::kAll, false, kClear, {}},  // reads never clear them
        {Op::kWrite, fake::WriteMode::kAll, false, kClear, recorded("clear")}}},
      {"lines set at open are read again after the first whole write",
       kPaperOut,
       recorded("paper-out"),
       {{Op::kWrite, fake::WriteMode::kAll, false, kPaperOut, recorded("paper-out")},
        {Op::kWrite, fake::WriteMode::kAll, false, kClear, recorded("clear")},
        {Op::kWrite, fake::WriteMode::kAll, false, kClear, {}}}},
      {"a port with no lines to give says so, and is not asked again after whole writes",
       kNone,
       recorded("none"),
       {{Op::kWrite, fake::WriteMode::kStall, false, kNone, recorded("none")},
        {Op::kWrite, fake::WriteMode::kAll, false, kNone, {}}}},
  };
  for (const LinesCase &c : cases) {
    SCOPED_TRACE(c.label);
    fake::ResetFake();
    fake::ResetDb();
    fake::FakePort &port = fake::Fake().ports[0];
    // Set before the open, which already reads and records the lines.
    port.lines = c.atOpen;
    Channel *channel = nullptr;
    // The open sends no status request for this name, so no write of its own comes before the
    // first step.
    ASSERT_EQ(TRXOpenChannel(fake::AddDbEntry("ZQ Heron 2", "LPT1", "Tandril"), 0, 0, 0, &channel),
              TRX_OK);
    EXPECT_THAT(LinesCalls(), ElementsAreArray(c.openExpected));
    int step = 0;
    for (const Step &s : c.steps) {
      SCOPED_TRACE("step " + std::to_string(++step));
      // Drops the calls of the open or the previous step, so that an empty expectation proves this
      // transfer made none.
      fake::CallLog().clear();
      port.lines = s.lines;
      port.writeMode = s.mode;
      // Matters for kPieces: the port takes 1 of the 4 bytes, and that short count is what makes
      // the write count as stalled.
      port.pieceSize = 1;
      port.readFails = s.readFails;
      char buffer[4] = {'a', 'b', 'c', 'd'};
      // Set anew for each step, because the call overwrites it with the number of bytes moved. The
      // result is dropped, since some steps fail on purpose.
      uint32_t count = sizeof buffer;
      (void)(s.op == Op::kWrite ? TRXWriteChannel(channel, buffer, &count)
                                : TRXReadChannel(channel, buffer, &count));
      EXPECT_THAT(LinesCalls(), ElementsAreArray(s.expected));
    }
    // Frees LPT1 for the next case, as a second open on a held port fails.
    EXPECT_EQ(TRXCloseChannel(channel), TRX_OK);
  }
}

}  // namespace
}  // namespace tandril
