/*
 * Sends the 92-byte status request to a fake LPT1 and checks how SendStatusRequest copes with
 * short, failed, empty and slow writes. It keeps asking for the bytes not yet taken until all are
 * out or 2000 ms have passed since it began, measured on the fake's clock. A result of 1 means
 * nothing is owed any more, either because the request went out whole or because the model is not
 * on the list; 0 means it is still owed. Tests steer the port through its write mode or an onWrite
 * callback.
 */
#include "port/status_request.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fakes/fake_platform.h"
#include "port/port_access.h"

namespace tandril {
namespace {

using ::testing::Each;
using ::testing::ElementsAre;

// Written out by hand, byte for byte, so a slip in kStatusRequest shows up here.
const std::string kExpectedRequest =
    "\x1b"
    "%-12345X"
    "@PJL INFO STATUS\n"
    "@PJL USTATUS DEVICE=ON\n"
    "@PJL USTATUS PAGE=ON\n"
    "@PJL USTATUS TIMED=30\n";

class StatusRequestTest : public ::testing::Test {
 protected:
  // The log is cleared after the open so that tests see only what the request does. If the open
  // fails, the test body is skipped but TearDown still runs, with handle_ at kNone, which
  // ReleasePort accepts.
  void SetUp() override {
    fake::ResetFake();
    handle_ = OpenPort("LPT1");
    ASSERT_NE(handle_, PortHandle::kNone);
    fake::CallLog().clear();
  }
  void TearDown() override { ReleasePort(handle_); }

  static fake::FakePort &Port() { return fake::Fake().ports[0]; }

  PortHandle handle_ = PortHandle::kNone;
};

TEST_F(StatusRequestTest, RequestIsTheNinetyTwoBytesAsTheyStand) {
  ASSERT_EQ(kExpectedRequest.size(), 92u);
  EXPECT_EQ(kStatusRequest, kExpectedRequest);
}

TEST_F(StatusRequestTest, PortTakingEverythingGetsOneWrite) {
  EXPECT_EQ(SendStatusRequest(handle_, "ZQ Marlin"), 1u);
  EXPECT_THAT(fake::CallLog(), ElementsAre("write LPT1 92"));
  EXPECT_EQ(Port().received, kExpectedRequest);
}

TEST_F(StatusRequestTest, PromptPiecesGoOutInOrderEachAskingForTheRest) {
  Port().writeMode = fake::WriteMode::kPieces;
  Port().pieceSize = 30;
  EXPECT_EQ(SendStatusRequest(handle_, "ZQ Osprey"), 1u);
  // Each write offers all that is left: 92, then 92 - 30 = 62, then 32, then the last 2.
  EXPECT_THAT(Port().writeRequests, ElementsAre(92u, 62u, 32u, 2u));
  EXPECT_EQ(Port().received, kExpectedRequest);
}

TEST_F(StatusRequestTest, SingleBytesWithinTheBudgetFinish) {
  Port().writeMode = fake::WriteMode::kPieces;
  Port().pieceSize = 1;
  Port().msPerWrite = 21;  // the 92nd write starts at 1911 ms
  EXPECT_EQ(SendStatusRequest(handle_, "Brevant 7A"), 1u);
  ASSERT_EQ(Port().writeRequests.size(), 92u);
  for (std::uint32_t i = 0; i < 92; ++i) {
    EXPECT_EQ(Port().writeRequests[i], 92u - i);
  }
  EXPECT_EQ(Port().received, kExpectedRequest);
}

TEST_F(StatusRequestTest, PiecesCutOffByTheBudgetLeaveTheRequestOwed) {
  Port().writeMode = fake::WriteMode::kPieces;
  Port().pieceSize = 1;
  Port().msPerWrite = 25;  // writes start at 0, 25, ..., 1975: 80 of them
  // The 80 bytes that got out earn no credit: anything short of the whole request returns 0.
  EXPECT_EQ(SendStatusRequest(handle_, "ZQ Brevant 7W"), 0u);
  EXPECT_EQ(Port().writeRequests.size(), 80u);
  EXPECT_EQ(Port().received, kExpectedRequest.substr(0, 80));
}

TEST_F(StatusRequestTest, StallingPortWaitsOutOneWriteThenTheBudgetIsSpent) {
  Port().writeMode = fake::WriteMode::kStall;
  EXPECT_EQ(SendStatusRequest(handle_, "ZQ Marlin"), 0u);
  EXPECT_THAT(Port().writeRequests, ElementsAre(92u));
  // The single write uses up its full allowance of 92 * 50 = 4600 ms. That is past the 2000 ms
  // budget, so no second write begins.
  EXPECT_EQ(fake::Fake().clock, 92u * kWriteMsPerByte);
  EXPECT_EQ(fake::Fake().clock, 4600u);
  EXPECT_TRUE(Port().received.empty());
}

struct PromptFailureCase {
  fake::WriteMode mode;
  std::uint32_t msPerWrite;
  std::uint32_t startClock;
  // This is 2000 / msPerWrite rounded up, as the write at 0 ms counts too: with 7 ms, 285 * 7 =
  // 1995 is still in time, giving 286 writes.
  std::size_t writes;  // every write begun before 2000 ms had passed
};

TEST_F(StatusRequestTest, PromptFailuresAreRetriedUntilTheBudgetRunsOut) {
  // Elapsed time has to be taken as an unsigned 32-bit difference, which stays right when the
  // counter passes zero. From 0xFFFFF830 the counter reads 0 after exactly 2000 ms; comparing
  // against a precomputed end time would go wrong there.
  const PromptFailureCase cases[] = {
      {fake::WriteMode::kFail, 7, 0, 286},  // 0, 7, ..., 1995
      {fake::WriteMode::kZero, 7, 0, 286},
      {fake::WriteMode::kFail, 1, 0, 2000},  // 0 .. 1999; at 2000 it stops
      {fake::WriteMode::kZero, 1, 0, 2000},
      {fake::WriteMode::kFail, 500, 0, 4},  // 0, 500, 1000, 1500
      // The budget straddles the tick counter's wrap.
      {fake::WriteMode::kZero, 7, 0xFFFFFFFFu - 100u, 286},
      {fake::WriteMode::kFail, 1, 0xFFFFFFFFu, 2000},
      {fake::WriteMode::kZero, 1, 0xFFFFF830u, 2000},  // the wrap lands exactly at 2000 ms
  };
  for (const PromptFailureCase &c : cases) {
    SCOPED_TRACE(::testing::Message() << "mode " << static_cast<int>(c.mode) << ", " << c.msPerWrite
                                      << " ms a write, start " << c.startClock);
    // The cases share one port and handle, so its records are emptied and the clock is set anew
    // for each.
    Port().writeRequests.clear();
    Port().received.clear();
    Port().writeMode = c.mode;
    Port().msPerWrite = c.msPerWrite;
    fake::Fake().clock = c.startClock;
    EXPECT_EQ(SendStatusRequest(handle_, "ZQ Brevant 8Kx"), 0u);
    EXPECT_EQ(Port().writeRequests.size(), c.writes);
    // Neither a failure nor a successful write of zero bytes moves the position, so each retry
    // offers the whole request again.
    EXPECT_THAT(Port().writeRequests, Each(92u));
    EXPECT_TRUE(Port().received.empty());
  }
}

TEST_F(StatusRequestTest, PiecesFinishAcrossTheTickCounterWrap) {
  Port().writeMode = fake::WriteMode::kPieces;
  Port().pieceSize = 10;
  Port().msPerWrite = 150;  // ten writes, the last beginning 1350 ms after the start
  // The counter wraps 501 ms in, between the fourth write at 450 ms and the fifth at 600 ms.
  fake::Fake().clock = 0xFFFFFFFFu - 500u;
  EXPECT_EQ(SendStatusRequest(handle_, "ZQ Brevant 7N Max"), 1u);
  EXPECT_EQ(Port().writeRequests.size(), 10u);
  EXPECT_EQ(Port().received, kExpectedRequest);
}

// A failed write advances nothing, even when it claims bytes; the next one asks again.
TEST_F(StatusRequestTest, FailedWriteChangesNothingAndIsRetriedAtOnce) {
  struct Answer {
    platform::IoResult result;
    std::uint32_t ms;
  };
  // The accepted counts are 40 + 50 + 2 = 92; the 5 bytes claimed by the failed write are ignored.
  // The times add up to 1900 ms before the last write, so it still begins within the budget. A
  // seventh write would make script.at throw.
  const std::vector<Answer> script = {
      {{platform::IoStatus::kOk, 40}, 600},    {{platform::IoStatus::kFailed, 5}, 0},
      {{platform::IoStatus::kFailed, 0}, 600}, {{platform::IoStatus::kOk, 0}, 0},
      {{platform::IoStatus::kOk, 50}, 700},    {{platform::IoStatus::kOk, 2}, 0},
  };
  std::size_t next = 0;
  Port().onWrite = [&](std::span<const std::byte>) {
    const Answer &a = script.at(next++);
    fake::Fake().clock += a.ms;
    return a.result;
  };
  EXPECT_EQ(SendStatusRequest(handle_, "ZQ Brevant 7RN"), 1u);
  EXPECT_THAT(Port().writeRequests, ElementsAre(92u, 52u, 52u, 52u, 52u, 2u));
}

// The budget is tested only before a write: one that begins in time may finish late.
TEST_F(StatusRequestTest, WriteBegunInTimeMayFinishPastTheBudget) {
  std::size_t calls = 0;
  Port().onWrite = [&](std::span<const std::byte> bytes) {
    ++calls;
    // The first write ends at 1999 ms, so the second may begin; it ends at 4999 ms and still
    // counts as success.
    fake::Fake().clock += calls == 1 ? 1999u : 3000u;
    return platform::IoResult{platform::IoStatus::kOk,
                              calls == 1 ? 1u : static_cast<std::uint32_t>(bytes.size())};
  };
  EXPECT_EQ(SendStatusRequest(handle_, "ZQ Brevant 7 Max"), 1u);
  EXPECT_THAT(Port().writeRequests, ElementsAre(92u, 91u));
  EXPECT_EQ(Port().received, kExpectedRequest);
}

TEST_F(StatusRequestTest, NamesNotListedExactlyGetNothing) {
  Port().writeMode = fake::WriteMode::kStall;  // would show as a long write
  // Matching is exact in case, spacing and length. "Brevant 7A" is listed without the "ZQ" prefix,
  // so the prefixed form is refused here.
  for (const char *name : {"ZQ Brevant 7A", "brevant 7a", "BREVANT 7A", "Brevant 7a", "Brevant 7A ",
                           " Brevant 7A", "Brevant 7", "Brevant 7AN", "zq marlin", "ZQ Marlin ",
                           "ZQ  Marlin", "ZQ Osprey\n", "Marlin", "ZQ Brevant 7Max", ""}) {
    SCOPED_TRACE(name);
    // The result is 1 although nothing was sent, since an unlisted model is owed no request.
    EXPECT_EQ(SendStatusRequest(handle_, name), 1u);
  }
  EXPECT_TRUE(fake::CallLog().empty());
  EXPECT_TRUE(Port().writeRequests.empty());
  EXPECT_EQ(fake::Fake().clock, 0u);
}

TEST_F(StatusRequestTest, EveryListedModelGetsTheRequest) {
  for (const char *name :
       {"Brevant 7A", "ZQ Brevant 7AN", "ZQ Brevant 7R", "ZQ Brevant 7RN", "ZQ Brevant 7 Max",
        "ZQ Brevant 7N Max", "ZQ Brevant 7W", "ZQ Brevant 8Kx", "ZQ Marlin", "ZQ Osprey"}) {
    SCOPED_TRACE(name);
    // Without this the second name would find the first name's bytes still there, 184 in all.
    Port().received.clear();
    Port().writeRequests.clear();
    EXPECT_EQ(SendStatusRequest(handle_, name), 1u);
    EXPECT_THAT(Port().writeRequests, ElementsAre(92u));
    EXPECT_EQ(Port().received, kExpectedRequest);
  }
}

}  // namespace
}  // namespace tandril
