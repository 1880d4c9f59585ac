// The probe records beside the shared table's slots: what a reader takes of one, whatever
// another process (or damage) left in it.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>

#include "ports/table_layout.h"

namespace tandril::posix {
namespace {

ProbeRecord Answered(std::uint32_t idOk, std::uint32_t length, const char *text) {
  ProbeRecord record{};
  record.state = kProbeAnswered;
  record.idOk = idOk;
  record.idLength = length;
  std::memcpy(record.deviceId, text, std::strlen(text));
  record.atNs = 42;
  return record;
}

TEST(ProbeRecordTest, AWellFormedRecordReadsAsItWasWritten) {
  const std::optional<ProbeFacts> answered = DecodeProbe(Answered(1, 7, "MDL:ZQ;"));
  ASSERT_TRUE(answered);
  EXPECT_TRUE(answered->opened);
  EXPECT_TRUE(answered->idOk);
  EXPECT_EQ(answered->deviceId, "MDL:ZQ;");
  EXPECT_EQ(answered->atNs, 42u);

  const std::optional<ProbeFacts> silent = DecodeProbe(Answered(0, 0, ""));
  ASSERT_TRUE(silent);
  EXPECT_FALSE(silent->idOk);
  EXPECT_TRUE(silent->deviceId.empty());

  ProbeRecord refused{};
  refused.state = kProbeRefused;
  refused.reason = 3;
  refused.error = 16;
  const std::optional<ProbeFacts> busy = DecodeProbe(refused);
  ASSERT_TRUE(busy);
  EXPECT_FALSE(busy->opened);
  EXPECT_EQ(busy->reason, 3);
  EXPECT_EQ(busy->error, 16);
}

TEST(ProbeRecordTest, EveryDamagedRecordReadsAsNone) {
  ProbeRecord unknownState = Answered(1, 3, "abc");
  unknownState.state = 7;
  ProbeRecord refusedOk{};
  refusedOk.state = kProbeRefused;  // a refusal must say why
  ProbeRecord negativeErrno{};
  negativeErrno.state = kProbeRefused;
  negativeErrno.reason = 2;
  negativeErrno.error = -5;
  const ProbeRecord damaged[] = {
      ProbeRecord{},                            // never written
      unknownState,                             // not a state of ours
      Answered(2, 3, "abc"),                    // idOk neither 0 nor 1
      Answered(0, 3, "abc"),                    // text without an answer
      Answered(1, kDeviceIdCapacity + 1, "x"),  // longer than the field holds
      Answered(1, 0xFFFFFFFFu, "x"),
      refusedOk,
      negativeErrno,
  };
  for (const ProbeRecord &record : damaged) {
    EXPECT_FALSE(DecodeProbe(record))
        << record.state << " " << record.idOk << " " << record.idLength;
  }
}

}  // namespace
}  // namespace tandril::posix
