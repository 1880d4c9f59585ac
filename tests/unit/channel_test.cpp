#include "channel/channel.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "discovery/switches.h"
#include "fakes/fake_peridb.h"
#include "fakes/fake_platform.h"
#include "port/port_table.h"
#include "port/status_request.h"
#include "tandril/transport.h"
#include "unit/fake_views.h"

namespace tandril {
namespace {

using fake::Logged;
using fake::Raw;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// Kept as a std::string so that a test can append what a channel wrote afterwards and compare the
// port's whole input. Its length is the 92 seen in the logged writes.
const std::string kRequest(kStatusRequest);

// A read and a write on `channel` both fail and say that no byte moved.
void ExpectReadAndWriteFail(Channel *channel) {
  std::array<char, 8> buffer{};
  uint32_t count = 8;
  EXPECT_EQ(TRXReadChannel(channel, buffer.data(), &count), TRX_CHANNEL_FAILED);
  EXPECT_EQ(count, 0u);
  // The failed read has just set the count to 0. It must be raised again, or the check after the
  // write would pass without the write touching it.
  count = 8;
  EXPECT_EQ(TRXWriteChannel(channel, buffer.data(), &count), TRX_CHANNEL_FAILED);
  EXPECT_EQ(count, 0u);
}

// Open and Close keep opened_ in step with the channels a test holds, so a test that stops early
// at a failed assertion still gives its ports back in TearDown.
class ChannelTest : public ::testing::Test {
 protected:
  // Table tests call this again for a new case, so it has to work more than once within a test.
  // Identifiers then start again at 1, which the expected log entries rely on.
  void SetUp() override {
    fake::ResetFake();
    fake::ResetDb();
  }
  // Channel records outlive a test's fakes: close whatever a test left open.
  void TearDown() override {
    for (Channel *channel : opened_) {
      (void)TRXCloseChannel(channel);
    }
  }

  Channel *Open(PeripheralId id, uint32_t expected = TRX_OK) {
    // The out pointer starts as a non-null address that is no channel. A failed open must
    // therefore write null itself, and one that leaves the pointer alone is caught by the callers
    // that expect nullptr.
    Channel *channel = reinterpret_cast<Channel *>(&sentinel_);
    EXPECT_EQ(TRXOpenChannel(id, 11, 22, 33, &channel), expected);
    if (channel != nullptr) {
      opened_.push_back(channel);
    }
    return channel;
  }
  // A case of a table starts again from fresh fakes, with a channel to a printer on LPT1.
  Channel *FreshChannelOnLpt1() {
    // The caller closes the channel before asking for the next one. The reset replaces the fakes,
    // but the channel's record would still be taken.
    SetUp();
    return Open(fake::AddDbEntry("ZQ Heron 2", "LPT1", "Tandril"));
  }
  void Close(Channel *channel) {
    EXPECT_EQ(TRXCloseChannel(channel), TRX_OK);
    // Forgotten here so that TearDown does not close it a second time. Every equal entry goes,
    // which also covers a reopened channel that came back at the same address.
    std::erase(opened_, channel);
  }

  std::vector<Channel *> opened_;
  int sentinel_ = 0;
};

TEST_F(ChannelTest, TheLocalPortNameDecidesThePort) {
  struct Case {
    std::string port;
    int index;  // -1: the open fails
  };
  // Letter case is ignored and one trailing colon is dropped, so "lpt2:" is port index 1. A second
  // colon, a trailing space, a number outside 1 to 3 or another kind of name fails the open.
  const Case cases[] = {
      {"LPT1", 0}, {"lpt2:", 1}, {"LpT3", 2},    {"LPT4", -1},  {"COM1", -1},
      {"", -1},    {"LPT0", -1}, {"LPT1::", -1}, {"LPT1 ", -1}, {"/dev/lp0", -1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.port);
    SetUp();
    const PeripheralId id = fake::AddDbEntry("ZQ Heron 2", c.port, "Tandril");
    Channel *channel = Open(id, c.index < 0 ? TRX_CHANNEL_FAILED : TRX_OK);
    if (c.index < 0) {
      EXPECT_EQ(channel, nullptr);
      // A bad name is refused right after it is read from the database, before a port is touched.
      EXPECT_THAT(fake::CallLog(), ElementsAre("DBGetLocalPort 1 size 32"));
      for (int i = 0; i < kPortCount; ++i) {
        EXPECT_EQ(Raw(i).inUse, 0u);
      }
      continue;
    }
    ASSERT_NE(channel, nullptr);
    // The log shows the port's own name, not the database's spelling: an entry with "lpt2:" opens
    // "LPT2".
    const std::string name = "LPT" + std::to_string(c.index + 1);
    EXPECT_EQ(channel->portIndex, static_cast<std::uint32_t>(c.index));
    EXPECT_EQ(Raw(c.index).inUse, 1u);
    // The slot and the channel record hold the same handle. The slot is what lets other code see
    // that the port is taken.
    EXPECT_EQ(Raw(c.index).handle, channel->handle);
    // An unlisted name owes nothing: no byte written, and the port is marked done; then
    // the status lines as the job starts.
    EXPECT_THAT(fake::CallLog(),
                ElementsAre("DBGetLocalPort 1 size 32", "open " + name, "timeouts " + name,
                            "DBGetName 1", "lines " + name, "record " + name + " none"));
    EXPECT_EQ(Raw(c.index).statusDone, 1u);
    // Closing gives up the in-use mark and the handle but keeps statusDone. That mark belongs to
    // the port rather than the channel, and losing it would make the next open look up the name
    // again.
    Close(channel);
    EXPECT_EQ(Raw(c.index).inUse, 0u);
    EXPECT_EQ(Raw(c.index).handle, PortHandle::kNone);
    EXPECT_EQ(Raw(c.index).statusDone, 1u);
    EXPECT_EQ(fake::OpenHandleCount(), 0);
  }
}

TEST_F(ChannelTest, APortThatCannotBeOpenedLeavesNothingBehind) {
  struct Case {
    const char *what;
    void (*arrange)(fake::FakePort &);
  };
  // The first two fail while opening. With refused timeouts the port is already open, so the
  // handle has to be closed again, which the handle count checks.
  const Case cases[] = {
      {"missing", [](fake::FakePort &p) { p.present = false; }},
      {"held outside the module", [](fake::FakePort &p) { p.busy = true; }},
      {"timeouts refused", [](fake::FakePort &p) { p.refuseTimeouts = true; }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    c.arrange(fake::Fake().ports[0]);
    const PeripheralId id = fake::AddDbEntry("ZQ Marlin", "LPT1", "Tandril");
    EXPECT_EQ(Open(id, TRX_CHANNEL_FAILED), nullptr);
    EXPECT_EQ(fake::OpenHandleCount(), 0);
    EXPECT_EQ(Raw(0).inUse, 0u);
    // The name is listed and would earn a request, but the failure comes before the name is even
    // read. The mark stays 0, so a later open that works still owes the request.
    EXPECT_EQ(Raw(0).statusDone, 0u);
    EXPECT_THAT(Logged("DBGetName"), IsEmpty());
    EXPECT_THAT(Logged("write"), IsEmpty());
  }
}

TEST_F(ChannelTest, ASecondOpenOnAHeldPortFailsAndLeavesTheFirstAlone) {
  const PeripheralId first = fake::AddDbEntry("ZQ Marlin", "LPT1", "Tandril");
  // Another spelling and another connection type, yet the same port: "lpt1:" and "LPT1" meet in
  // one slot.
  const PeripheralId second = fake::AddDbEntry("ZQ Osprey", "lpt1:", "TZN");
  Channel *channel = Open(first);
  ASSERT_NE(channel, nullptr);
  const PortHandle handle = Raw(0).handle;
  EXPECT_EQ(Open(second, TRX_CHANNEL_FAILED), nullptr);
  EXPECT_EQ(Raw(0).inUse, 1u);
  EXPECT_EQ(Raw(0).handle, handle);
  EXPECT_EQ(fake::OpenHandleCount(), 1);
  uint32_t count = 3;
  EXPECT_EQ(TRXWriteChannel(channel, "abc", &count), TRX_OK);
  EXPECT_EQ(count, 3u);
  // The port has received one request from the first open and then the channel's own bytes. The
  // refused open added nothing in between.
  EXPECT_EQ(fake::Fake().ports[0].received, kRequest + "abc");
}

TEST_F(ChannelTest, TheRequestIsSentOnceAcrossOpens) {
  const PeripheralId id = fake::AddDbEntry("ZQ Marlin", "LPT1", "Tandril");
  Channel *channel = Open(id);
  ASSERT_NE(channel, nullptr);
  // The request goes out after the timeouts are set and before the lines are read, so the first
  // record already reflects the port after that write.
  EXPECT_THAT(fake::CallLog(),
              ElementsAre("DBGetLocalPort 1 size 32", "open LPT1", "timeouts LPT1", "DBGetName 1",
                          "write LPT1 92", "lines LPT1", "record LPT1 none"));
  EXPECT_EQ(Raw(0).statusDone, 1u);
  Close(channel);
  EXPECT_EQ(Raw(0).statusDone, 1u);

  fake::CallLog().clear();
  channel = Open(id);
  ASSERT_NE(channel, nullptr);
  // With the mark set, the second open skips both the name lookup and the write. The lines are
  // still read, because that belongs to every open that succeeds.
  EXPECT_THAT(fake::CallLog(), ElementsAre("DBGetLocalPort 1 size 32", "open LPT1", "timeouts LPT1",
                                           "lines LPT1", "record LPT1 none"));
  EXPECT_EQ(fake::Fake().ports[0].received, kRequest);
}

TEST_F(ChannelTest, AnUnlistedNameMarksThePortSoNothingIsSentLater) {
  // The trailing space is the only difference from the listed name, and it is enough: names are
  // matched exactly. The unlisted one settles the port, so the listed one opened next gets
  // nothing.
  const PeripheralId unlisted = fake::AddDbEntry("Brevant 7A ", "LPT2", "Tandril");
  const PeripheralId listed = fake::AddDbEntry("Brevant 7A", "LPT2", "Tandril");
  Channel *channel = Open(unlisted);
  ASSERT_NE(channel, nullptr);
  EXPECT_EQ(Raw(1).statusDone, 1u);
  Close(channel);

  channel = Open(listed);
  ASSERT_NE(channel, nullptr);
  Close(channel);

  // Nor does a probe, with a listed PJL printer attached and the switch on.
  fake::SetDword(std::string(kPjlSwitchKey), "Enumerate", 1);
  fake::Fake().ports[1].deviceIdReply = "MFG:ZQ;CMD:PJL;MDL:Brevant 7A;";
  // The last argument asks for a rescan. Without it the entries already in the database would be
  // reported and the port would not be probed at all.
  EXPECT_EQ(TRXEnumPeripherals(nullptr, "Tandril", "LPT2", 1), TRX_OK);
  // Shows that the probe did reach the printer and register it, so the missing write below is not
  // just a probe that never ran.
  EXPECT_EQ(Logged("DBAddEntry").size(), 1u);
  EXPECT_THAT(Logged("write"), IsEmpty());
  EXPECT_EQ(fake::Fake().ports[1].received, "");
}

TEST_F(ChannelTest, TheOpenGoesByTheDatabaseNameWhateverTheConnectionType) {
  // Both the entry and the attached printer are TZN, for which a probe sends no request. The open
  // sends one all the same, because the name is listed.
  const PeripheralId id = fake::AddDbEntry("ZQ Osprey", "LPT1", "TZN");
  fake::Fake().ports[0].deviceIdReply = "MFG:ZQ;CMD:TZN;MDL:ZQ Osprey;";
  Channel *channel = Open(id);
  ASSERT_NE(channel, nullptr);
  EXPECT_EQ(fake::Fake().ports[0].received, kRequest);
  EXPECT_EQ(Raw(0).statusDone, 1u);
  // Neither the connection type, the device ID nor the switches are consulted.
  EXPECT_THAT(Logged("DBGetConnectionType"), IsEmpty());
  EXPECT_THAT(Logged("deviceid"), IsEmpty());
  EXPECT_THAT(Logged("settings"), IsEmpty());
}

TEST_F(ChannelTest, ARequestOutOfBudgetLeavesTheOpenGoodAndTheRequestOwed) {
  const PeripheralId id = fake::AddDbEntry("ZQ Brevant 8Kx", "LPT3", "Tandril");
  // The port takes nothing, so the attempt runs until its time budget is spent on the fake clock.
  // The open succeeds regardless and leaves statusDone at 0.
  fake::Fake().ports[2].writeMode = fake::WriteMode::kStall;
  Channel *channel = Open(id);
  ASSERT_NE(channel, nullptr);
  EXPECT_EQ(Raw(2).statusDone, 0u);
  EXPECT_EQ(Raw(2).inUse, 1u);
  EXPECT_GE(fake::Fake().clock, kStatusBudgetMs);
  Close(channel);

  // Owed still: the next open sends it whole.
  fake::Fake().ports[2].writeMode = fake::WriteMode::kAll;
  channel = Open(id);
  ASSERT_NE(channel, nullptr);
  // The request arrives exactly once and from its first byte, since the stalled attempt delivered
  // nothing.
  EXPECT_EQ(fake::Fake().ports[2].received, kRequest);
  EXPECT_EQ(Raw(2).statusDone, 1u);
}

TEST_F(ChannelTest, WritesReportWhatThePortTook) {
  struct Case {
    const char *what;
    fake::WriteMode mode;
    bool useHook;  // the port reports a failure after part of the bytes
    uint32_t result;
    uint32_t count;
    std::uint32_t clockAdvance;
  };
  // A short write is a success with a smaller count: a port taking 4 of 10 bytes gives TRX_OK and
  // 4, and a timeout gives TRX_OK and 0. Only a failed port gives TRX_CHANNEL_FAILED, and the
  // count still tells what moved before it, 3 in the last row.
  const Case cases[] = {
      {"all at once", fake::WriteMode::kAll, false, TRX_OK, 10, 0},
      {"in pieces", fake::WriteMode::kPieces, false, TRX_OK, 4, 0},
      {"timed out", fake::WriteMode::kStall, false, TRX_OK, 0, 500},
      {"failed", fake::WriteMode::kFail, false, TRX_CHANNEL_FAILED, 0, 0},
      {"failed part way", fake::WriteMode::kAll, true, TRX_CHANNEL_FAILED, 3, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Channel *channel = FreshChannelOnLpt1();
    ASSERT_NE(channel, nullptr);
    fake::FakePort &port = fake::Fake().ports[0];
    port.writeMode = c.mode;
    port.pieceSize = 4;
    if (c.useHook) {
      port.onWrite = [](std::span<const std::byte>) {
        return platform::IoResult{platform::IoStatus::kFailed, 3};
      };
    }
    // Taken after the open, so that only the time spent in the write is measured.
    const std::uint32_t before = fake::Fake().clock;
    uint32_t count = 10;
    EXPECT_EQ(TRXWriteChannel(channel, "0123456789", &count), c.result);
    EXPECT_EQ(count, c.count);
    EXPECT_EQ(fake::Fake().clock - before, c.clockAdvance);
    // What was not taken is left to the caller: the channel does not try again by itself. The
    // printer is an unlisted one, so the open added no write of its own to this list.
    EXPECT_THAT(port.writeRequests, ElementsAre(10u));  // one write, of everything
    EXPECT_EQ(port.received, std::string("0123456789").substr(0, c.count));
    Close(channel);
  }
}

TEST_F(ChannelTest, ReadsReturnWhatArrivedWithinTheTimeout) {
  struct Case {
    const char *what;
    std::string waiting;
    bool fails;
    uint32_t capacity;
    uint32_t result;
    std::string got;
    std::uint32_t clockAdvance;
    std::vector<std::string> calls;  // the platform's reads
  };
  const auto ahead = [](int asked) {
    return "read LPT1 " + std::to_string(kReadAheadBytes) + " at least " + std::to_string(asked);
  };
  const Case cases[] = {
      // A small read is one transfer into the read-ahead: it takes what the port holds and
      // waits only while fewer than the bytes asked for have come.
      {"all asked for", "@PJL", false, 4, TRX_OK, "@PJL", 0, {ahead(4)}},
      {"fewer than asked", "@PJL", false, 16, TRX_OK, "@PJL", 100, {ahead(16)}},
      {"nothing", "", false, 16, TRX_OK, "", 100, {ahead(16)}},
      {"failed", "@PJL", true, 16, TRX_CHANNEL_FAILED, "", 0, {ahead(16)}},
      // A whole block is one read, as it comes.
      {"a whole block, fewer than asked",
       "@PJL",
       false,
       4096,
       TRX_OK,
       "@PJL",
       100,
       {"read LPT1 4096"}},
      // Last: the bytes it takes and does not hand over stay held for the next reads.
      {"more than asked", "@PJL INFO", false, 4, TRX_OK, "@PJL", 0, {ahead(4)}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Channel *channel = FreshChannelOnLpt1();
    ASSERT_NE(channel, nullptr);
    fake::Fake().ports[0].backchannel = c.waiting;
    fake::Fake().ports[0].readFails = c.fails;
    const std::uint32_t before = fake::Fake().clock;
    std::vector<char> buffer(4096);
    uint32_t count = c.capacity;
    EXPECT_EQ(TRXReadChannel(channel, buffer.data(), &count), c.result);
    EXPECT_EQ(std::string(buffer.data(), count), c.got);
    EXPECT_EQ(fake::Fake().clock - before, c.clockAdvance);
    EXPECT_THAT(Logged("read"), ElementsAreArray(c.calls));
    Close(channel);
  }
  // The last case's rest outlives the process's channel: the next one to the same printer
  // reads it first (and so leaves nothing kept for a later test in this process).
  Channel *channel = FreshChannelOnLpt1();
  ASSERT_NE(channel, nullptr);
  std::array<char, 16> rest{};
  uint32_t count = rest.size();
  EXPECT_EQ(TRXReadChannel(channel, rest.data(), &count), TRX_OK);
  EXPECT_EQ(std::string(rest.data(), count), " INFO");
  Close(channel);
}

// An answer read a byte at a time costs one transfer; what was read ahead and not asked for
// goes to the next reads, of this channel or of the next one to the same printer.
TEST_F(ChannelTest, BytesReadAheadAreGivenToTheNextReadsAndOutliveTheClose) {
  const std::string answer = "@PJL INFO STATUS\r\nCODE=10001\r\n\f";
  const std::string report = "@PJL USTATUS DEVICE\r\nCODE=10001\r\n\f";
  const PeripheralId marlin = fake::AddDbEntry("ZQ Marlin", "LPT1", "Tandril");
  const PeripheralId other = fake::AddDbEntry("ZQ Osprey", "LPT1", "Tandril");
  auto readUntilFeed = [](Channel *channel) {
    std::string got;
    for (char c = 0; c != '\f';) {
      uint32_t count = 1;
      if (TRXReadChannel(channel, &c, &count) != TRX_OK || count != 1) {
        break;
      }
      got += c;
    }
    return got;
  };
  Channel *channel = Open(marlin);
  ASSERT_NE(channel, nullptr);
  fake::Fake().ports[0].backchannel = answer + report;
  fake::CallLog().clear();
  EXPECT_EQ(readUntilFeed(channel), answer);
  EXPECT_EQ(Logged("read").size(), 1u);
  EXPECT_EQ(fake::Fake().ports[0].backchannel, "");  // the port gave all it had at once
  Close(channel);

  // Kept through the close, for the same printer: it comes before anything new.
  channel = Open(marlin);
  ASSERT_NE(channel, nullptr);
  fake::Fake().ports[0].backchannel = "new";
  fake::CallLog().clear();
  std::array<char, 64> buffer{};
  uint32_t count = static_cast<uint32_t>(report.size());
  ASSERT_EQ(TRXReadChannel(channel, buffer.data(), &count), TRX_OK);
  EXPECT_EQ(std::string(buffer.data(), count), report);
  EXPECT_THAT(Logged("read"), IsEmpty());
  count = 8;
  ASSERT_EQ(TRXReadChannel(channel, buffer.data(), &count), TRX_OK);
  EXPECT_EQ(std::string(buffer.data(), count), "new");
  Close(channel);

  // Another printer's channel on the port does not get them.
  channel = Open(marlin);
  fake::Fake().ports[0].backchannel = report;
  count = 1;
  ASSERT_EQ(TRXReadChannel(channel, buffer.data(), &count), TRX_OK);
  Close(channel);
  channel = Open(other);
  ASSERT_NE(channel, nullptr);
  fake::Fake().ports[0].backchannel = "";
  count = 8;
  ASSERT_EQ(TRXReadChannel(channel, buffer.data(), &count), TRX_OK);
  EXPECT_EQ(count, 0u);
  Close(channel);
}

TEST_F(ChannelTest, AVanishedDeviceFailsReadsAndWritesAndStillCloses) {
  const PeripheralId id = fake::AddDbEntry("ZQ Heron 2", "LPT2", "Tandril");
  Channel *channel = Open(id);
  ASSERT_NE(channel, nullptr);
  // The device goes away while the handle is held. Transfers fail from then on, but closing must
  // still release the handle and the slot, or the port would stay taken.
  fake::Fake().ports[1].present = false;
  ExpectReadAndWriteFail(channel);
  Close(channel);
  EXPECT_EQ(fake::OpenHandleCount(), 0);
  EXPECT_EQ(Raw(1).inUse, 0u);
}

TEST_F(ChannelTest, PointersThatAreNotLiveChannelsAreRefused) {
  const PeripheralId id = fake::AddDbEntry("ZQ Heron 2", "LPT1", "Tandril");
  Channel *closed = Open(id);
  ASSERT_NE(closed, nullptr);
  Close(closed);
  Channel garbage{};
  fake::CallLog().clear();

  for (Channel *channel : {static_cast<Channel *>(nullptr), &garbage, closed}) {
    ExpectReadAndWriteFail(channel);
    EXPECT_EQ(TRXCloseChannel(channel), TRX_OK);
  }
  EXPECT_THAT(fake::CallLog(), IsEmpty());
  EXPECT_THAT(fake::Fake().misuse, IsEmpty());

  // A live channel with a null buffer or count is refused the same way.
  Channel *live = Open(id);
  ASSERT_NE(live, nullptr);
  fake::CallLog().clear();
  uint32_t count = 8;
  EXPECT_EQ(TRXReadChannel(live, nullptr, &count), TRX_CHANNEL_FAILED);
  EXPECT_EQ(count, 0u);
  count = 8;
  EXPECT_EQ(TRXWriteChannel(live, nullptr, &count), TRX_CHANNEL_FAILED);
  EXPECT_EQ(count, 0u);
  std::array<char, 8> buffer{};
  EXPECT_EQ(TRXReadChannel(live, buffer.data(), nullptr), TRX_CHANNEL_FAILED);
  EXPECT_EQ(TRXWriteChannel(live, buffer.data(), nullptr), TRX_CHANNEL_FAILED);
  EXPECT_THAT(fake::CallLog(), IsEmpty());

  // A double close closes the port once.
  Close(live);
  EXPECT_EQ(TRXCloseChannel(live), TRX_OK);
  EXPECT_THAT(fake::CallLog(), ElementsAre("close LPT1"));
}

TEST_F(ChannelTest, AnOpenWithNowhereToPutTheChannelOpensNothing) {
  const PeripheralId id = fake::AddDbEntry("ZQ Marlin", "LPT1", "Tandril");
  EXPECT_EQ(TRXOpenChannel(id, 0, 0, 0, nullptr), TRX_CHANNEL_FAILED);
  // The null out pointer is refused before the database is asked, so there is no handle that
  // nobody could close.
  EXPECT_THAT(fake::CallLog(), IsEmpty());
  EXPECT_EQ(Raw(0).inUse, 0u);
}

TEST_F(ChannelTest, UnterminatedDatabaseTextsAreReadWithinTheirBuffers) {
  // "LPT1" followed by padding to the end of the buffer is not a port name. A read past
  // the buffer is what the sanitizer build catches here.
  const PeripheralId id = fake::AddDbEntry("ZQ Marlin", "LPT1", "Tandril");
  fake::Db().unterminated = true;
  EXPECT_EQ(Open(id, TRX_CHANNEL_FAILED), nullptr);
  EXPECT_THAT(Logged("open"), IsEmpty());
}

TEST_F(ChannelTest, AnOpenThatCannotBeRecordedClosesItsHandleAndFails) {
  // The port's record is taken already (a device that vanished under a live channel and
  // came back, say), so the fresh handle has nowhere to go.
  Channel *taken = CreateChannel(0, fake::ForeignHandle());
  ASSERT_NE(taken, nullptr);
  EXPECT_EQ(CreateChannel(0, fake::ForeignHandle()), nullptr);
  const PeripheralId id = fake::AddDbEntry("ZQ Marlin", "LPT1", "Tandril");
  EXPECT_EQ(Open(id, TRX_CHANNEL_FAILED), nullptr);
  // The close follows straight after the timeouts. The name is not read and no request is sent, so
  // statusDone stays 0.
  EXPECT_THAT(fake::CallLog(),
              ElementsAre("DBGetLocalPort 1 size 32", "open LPT1", "timeouts LPT1", "close LPT1"));
  EXPECT_EQ(fake::OpenHandleCount(), 0);
  EXPECT_EQ(Raw(0).inUse, 0u);
  EXPECT_EQ(Raw(0).statusDone, 0u);
  DestroyChannel(*taken);
  EXPECT_EQ(LiveChannel(taken), nullptr);
  // Port indexes run from 0 to 2; one step beyond either end is refused.
  EXPECT_EQ(CreateChannel(3, fake::ForeignHandle()), nullptr);
  EXPECT_EQ(CreateChannel(-1, fake::ForeignHandle()), nullptr);
}

TEST_F(ChannelTest, ChannelsOnDifferentPortsAreIndependent) {
  const PeripheralId a = fake::AddDbEntry("ZQ Heron 2", "LPT1", "Tandril");
  const PeripheralId b = fake::AddDbEntry("ZQ Heron 2", "LPT3", "Tandril");
  Channel *first = Open(a);
  Channel *second = Open(b);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_NE(first, second);
  // Closing one channel must leave the other port's slot, handle and record alone, which the write
  // below then proves.
  Close(first);
  uint32_t count = 2;
  EXPECT_EQ(TRXWriteChannel(second, "ok", &count), TRX_OK);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(fake::Fake().ports[2].received, "ok");
  EXPECT_EQ(Raw(2).inUse, 1u);
}

}  // namespace
}  // namespace tandril
