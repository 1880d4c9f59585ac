// The virtual printer's rules without a mount: settings as text, the device-ID reply,
// the bounded buffers and the control files' effects.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "vprinter/ctl_files.h"
#include "vprinter/device_model.h"

namespace tandril::vprinter {
namespace {

// A setting is shown in one normal form, with outer blanks and newlines dropped and inner runs of
// spaces reduced to one. Words are case-sensitive. "pieces" needs at least 1, while "limit 0" is
// valid because it is the state a used-up limit ends in.
TEST(WriteSetting, ParsesWhatItShowsAndRefusesTheRest) {
  struct Case {
    const char *text;
    bool valid;
    const char *shown;
  } cases[] = {
      {"all", true, "all"},
      {"stall\n", true, "stall"},
      {" fail ", true, "fail"},
      {"zero", true, "zero"},
      {"pieces 7", true, "pieces 7"},
      {"pieces   12\n", true, "pieces 12"},
      {"limit 0", true, "limit 0"},
      {"limit 5", true, "limit 5"},
      {"pieces 0", false, ""},
      {"pieces", false, ""},
      {"pieces -1", false, ""},
      {"pieces 3x", false, ""},
      {"all now", false, ""},
      {"ALL", false, ""},
      {"", false, ""},
      {"limit", false, ""},
  };
  for (const Case &c : cases) {
    const auto setting = ParseWriteSetting(c.text);
    ASSERT_EQ(setting.has_value(), c.valid) << c.text;
    if (setting) {
      EXPECT_EQ(FormatWriteSetting(*setting), c.shown);
    }
  }
}

// WriteTakes only tells how much of an offer would be taken; Consume then lowers the limit. From
// 5, the first offer of 3 fits and leaves 2, the second gets those 2, and the third gets an empty
// optional, which means a stall and not a count of 0.
TEST(WriteSetting, LimitIsUsedUpThenStalls) {
  WriteSetting s = *ParseWriteSetting("limit 5");
  EXPECT_EQ(WriteTakes(s, 3), 3u);
  Consume(s, 3);
  EXPECT_EQ(WriteTakes(s, 3), 2u);
  Consume(s, 2);
  EXPECT_FALSE(WriteTakes(s, 3).has_value());
  EXPECT_FALSE(WriteReady(s));
  EXPECT_EQ(FormatWriteSetting(s), "limit 0");
}

// A normal reply starts with a two-byte length, high byte first, that counts itself: 6 bytes of ID
// give 8. The swapped mode turns the two bytes round, the uncounted mode leaves them out of the
// sum and gives 6, and the raw mode sends no length. A small caller buffer cuts the reply but
// leaves the length as it was.
TEST(DeviceIdReply, FramesCutsAndQuirks) {
  const std::string id = "MDL:X;";  // 6 bytes
  struct Case {
    DeviceIdMode mode;
    std::size_t callerSize;
    // The expected replies are built with explicit sizes because most hold a zero byte, where a
    // plain C string would end.
    std::string reply;
  } cases[] = {
      {DeviceIdMode::kNormal, 64, std::string("\0\x08MDL:X;", 8)},
      {DeviceIdMode::kNormal, 5, std::string("\0\x08MDL", 5)},
      {DeviceIdMode::kNormal, 1, std::string("\0", 1)},
      {DeviceIdMode::kNormal, 0, ""},
      {DeviceIdMode::kSwapped, 64, std::string("\x08\0MDL:X;", 8)},
      {DeviceIdMode::kUncounted, 64, std::string("\0\x06MDL:X;", 8)},
      {DeviceIdMode::kRaw, 64, "MDL:X;"},
      {DeviceIdMode::kRaw, 3, "MDL"},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(DeviceIdReplyBytes(id, c.mode, c.callerSize), c.reply)
        << FormatDeviceIdMode(c.mode) << " " << c.callerSize;
  }
  // An empty device ID still gets its length, which counts just its own two bytes.
  EXPECT_EQ(DeviceIdReplyBytes("", DeviceIdMode::kNormal, 64), std::string("\0\x02", 2));
  const std::string longest(kDeviceIdMax, 'a');
  const std::string framed = DeviceIdReplyBytes(longest, DeviceIdMode::kNormal, 4096);
  // 1023 is 0x03ff, so the longest ID uses both length bytes, and kDeviceIdMax has to be 1021.
  ASSERT_EQ(framed.size(), 1023u);
  EXPECT_EQ(framed.substr(0, 2), "\x03\xff");
}

TEST(PrinterStatusText, ParsesAndShows) {
  const auto status = ParseStatus("40021 FALSE CLOSE COVER\n");
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->code, 40021u);
  EXPECT_FALSE(status->online);
  // Everything after the second word is the display text, with its inner spaces kept.
  EXPECT_EQ(status->display, "CLOSE COVER");
  EXPECT_EQ(FormatStatusLine(*status), "40021 FALSE CLOSE COVER");
  // A status needs all three parts and a code of at most five digits. A quotation mark in the text
  // would end the quoted DISPLAY value of a PJL answer too early, so it is refused, as is a
  // control character.
  for (const char *bad : {"", "READY", "10001", "10001 MAYBE READY", "123456 TRUE X",
                          "10001 TRUE SAY \"HI\"", "10001 TRUE A\x01"}) {
    EXPECT_FALSE(ParseStatus(bad).has_value()) << bad;
  }
}

TEST(Backchannel, KeepsOrderAndItsCeiling) {
  Backchannel b;
  EXPECT_EQ(b.Push("abc"), 3u);
  char out[2];
  ASSERT_EQ(b.Pop(out), 2u);
  EXPECT_EQ(std::string(out, 2), "ab");
  EXPECT_EQ(b.Pending(), "c");
  const std::string big(kBackchannelMax, 'x');
  // One byte, the "c", is still queued, so a push of the full ceiling loses its last byte; the
  // bytes already waiting are untouched.
  EXPECT_EQ(b.Push(big), kBackchannelMax - 1) << "took more than fits";
  EXPECT_EQ(b.Pending().size(), kBackchannelMax);
  EXPECT_EQ(b.Pending().front(), 'c');
  EXPECT_EQ(b.Push("y"), 0u);
}

TEST(Device, ReceivedIsKeptUpToItsCeilingAndCountedBeyond) {
  Device device;
  device.pjlEnabled = false;
  const std::string chunk(1 << 20, 'r');
  // Fills the store and then sends two chunks more. The total expected below only comes out if
  // kReceivedMax is a whole number of these 1 MiB chunks, since the division truncates.
  for (std::size_t i = 0; i < kReceivedMax / chunk.size() + 2; ++i) {
    Receive(device, chunk);
  }
  EXPECT_EQ(device.received.size(), kReceivedMax);
  EXPECT_EQ(device.receivedTotal, kReceivedMax + 2 * chunk.size());
}

TEST(Device, PjlAnswersGoToTheBackchannel) {
  Device device;
  // The query is answered at once; the USTATUS line adds no answer but turns on reports of later
  // status changes.
  EXPECT_TRUE(Receive(device, "@PJL INFO STATUS\n@PJL USTATUS DEVICE=ON\n"));
  EXPECT_TRUE(device.backchannel.Pending().starts_with("@PJL INFO STATUS\r\n"));
  // Emptied so that the checks below see only what SetStatus adds.
  device.backchannel.Clear();
  EXPECT_FALSE(SetStatus(device, device.status)) << "reported a status that did not change";
  EXPECT_TRUE(SetStatus(device, *ParseStatus("10023 TRUE WARMING UP")));
  EXPECT_TRUE(device.backchannel.Pending().starts_with("@PJL USTATUS DEVICE\r\nCODE=10023"));
}

TEST(Device, VanishingIsAPulledCable) {
  Device device;
  // Leaves an answer in the queue and reports switched on, so that the test can see which of the
  // two a pulled cable wipes out.
  ASSERT_TRUE(Receive(device, "@PJL USTATUS DEVICE=ON\n@PJL INFO STATUS\n"));
  device.openCount = 1;
  // The generation sets handles from before the unplugging apart from later ones. The test asks
  // only that it differs, not by how much.
  const std::uint64_t before = device.generation;
  Vanish(device);
  EXPECT_FALSE(device.present);
  EXPECT_TRUE(device.backchannel.empty()) << "bytes for the old handles are kept";
  EXPECT_EQ(device.openCount, 0);
  // The request for device reports outlives the unplugging, so coming back queues a report and
  // returns true.
  EXPECT_TRUE(Appear(device));
  EXPECT_TRUE(device.present);
  EXPECT_NE(device.generation, before);
  EXPECT_TRUE(device.backchannel.Pending().starts_with("@PJL USTATUS DEVICE\r\n"));
  EXPECT_FALSE(device.received.empty()) << "what was received is kept for inspection";

  // A printer that was never asked for reports comes back silently.
  Device quiet;
  Vanish(quiet);
  EXPECT_FALSE(Appear(quiet)) << "reported without being asked";
  EXPECT_TRUE(quiet.backchannel.empty());
}

TEST(CtlFiles, WritesAndTheirEffects) {
  Device device;
  std::string scratch;
  EXPECT_EQ(CtlWrite(device, CtlFile::kDeviceId, 0, "MFG:A;").error, 0);
  // A write at an offset keeps what lies before it: "MFG:" stays and the new bytes take over from
  // position 4.
  EXPECT_EQ(CtlWrite(device, CtlFile::kDeviceId, 4, "B;MDL:C;").error, 0);
  EXPECT_EQ(device.deviceId, "MFG:B;MDL:C;");
  EXPECT_EQ(CtlWrite(device, CtlFile::kDeviceId, 0, std::string(kDeviceIdMax + 1, 'a')).error,
            EFBIG);
  // The limit applies to offset plus length, so even a single byte is too much at the very end.
  EXPECT_EQ(CtlWrite(device, CtlFile::kDeviceId, kDeviceIdMax, "a").error, EFBIG);
  EXPECT_EQ(device.deviceId, "MFG:B;MDL:C;") << "a refused write changed the device ID";
  EXPECT_EQ(CtlTruncate(device, CtlFile::kDeviceId).error, 0);
  EXPECT_EQ(device.deviceId, "");

  EXPECT_EQ(CtlWrite(device, CtlFile::kPresent, 0, "2").error, EINVAL);
  const CtlEffect gone = CtlWrite(device, CtlFile::kPresent, 0, "0\n");
  EXPECT_EQ(gone.error, 0);
  // deviceChanged marks a real change of presence; writing 0 again a few lines on does not set it.
  EXPECT_TRUE(gone.deviceChanged);
  EXPECT_EQ(CtlContent(device, CtlFile::kPresent, scratch), "0\n");
  EXPECT_FALSE(CtlWrite(device, CtlFile::kPresent, 0, "0").deviceChanged);

  EXPECT_EQ(CtlWrite(device, CtlFile::kWriteMode, 0, "slow").error, EINVAL);
  EXPECT_EQ(CtlWrite(device, CtlFile::kDeviceIdMode, 0, "fail\n").error, 0);
  EXPECT_EQ(device.deviceIdMode, DeviceIdMode::kFail);

  device.pjlEnabled = false;
  Receive(device, "abc");
  // Whatever is written to this file, the effect is to discard the received bytes and set their
  // total back to 0.
  EXPECT_EQ(CtlWrite(device, CtlFile::kReceived, 0, "anything").error, 0);
  EXPECT_EQ(device.received, "");
  EXPECT_EQ(CtlContent(device, CtlFile::kReceivedTotal, scratch), "0\n");
  EXPECT_EQ(CtlWrite(device, CtlFile::kReceivedTotal, 0, "5").error, EACCES);
  EXPECT_EQ(CtlWrite(device, CtlFile::kOpen, 0, "0").error, EACCES);

  EXPECT_EQ(CtlWrite(device, CtlFile::kBackchannel, 0, "hi").taken, 2u);
  // Writes here are appended even though the offset is 0. Two bytes are queued already, so all but
  // two of these fit and the write is shortened; once the queue is full a write fails with ENOSPC.
  ASSERT_EQ(CtlWrite(device, CtlFile::kBackchannel, 0, std::string(kBackchannelMax, 'x')).taken,
            kBackchannelMax - 2);
  EXPECT_EQ(CtlWrite(device, CtlFile::kBackchannel, 0, "more").error, ENOSPC);
}

TEST(CtlFiles, PageCounterAndRefusedQueries) {
  Device device;
  std::string scratch;
  static_cast<void>(Receive(device, "one\ftwo\f"));
  // Both form feeds are in plain text outside PJL, so each counts as a page.
  EXPECT_EQ(CtlContent(device, CtlFile::kPageCount, scratch), "2\n");
  EXPECT_EQ(CtlWrite(device, CtlFile::kPageCount, 0, "7\n").error, 0);
  EXPECT_EQ(device.pjl.pages(), 7u);
  EXPECT_EQ(CtlWrite(device, CtlFile::kPageCount, 0, "-1").error, EINVAL);
  EXPECT_EQ(CtlWrite(device, CtlFile::kPageCount, 0, "").error, EINVAL);

  EXPECT_EQ(CtlWrite(device, CtlFile::kPjlRefuse, 0, "CONFIG PAGECOUNT\n").error, 0);
  EXPECT_EQ(device.pjl.facts.refused, kRefusePageCount | kRefuseConfig);
  // The names come back in a fixed order, not in the order they were written.
  EXPECT_EQ(CtlContent(device, CtlFile::kPjlRefuse, scratch), "PAGECOUNT CONFIG\n");
  // STATUS is not a query that can be refused, and the failed write leaves the earlier set in
  // force.
  EXPECT_EQ(CtlWrite(device, CtlFile::kPjlRefuse, 0, "STATUS").error, EINVAL);
  EXPECT_EQ(device.pjl.facts.refused, kRefusePageCount | kRefuseConfig);
  EXPECT_EQ(CtlTruncate(device, CtlFile::kPjlRefuse).error, 0);
  EXPECT_EQ(CtlContent(device, CtlFile::kPjlRefuse, scratch), "\n");

  EXPECT_EQ(CtlContent(device, CtlFile::kBusyOpens, scratch), "0\n");
  EXPECT_EQ(CtlWrite(device, CtlFile::kBusyOpens, 0, "2\n").error, 0);
  EXPECT_EQ(device.busyOpens, 2u);
  EXPECT_EQ(CtlWrite(device, CtlFile::kBusyOpens, 0, "two").error, EINVAL);
  // The rejected text left the count at 2.
  EXPECT_EQ(CtlContent(device, CtlFile::kBusyOpens, scratch), "2\n");
}

// INFO ID names the model the device ID names.
TEST(Device, ModelComesFromTheDeviceId) {
  EXPECT_EQ(ModelOf("MFG:ZQ;MDL:ZQ Marlin;CMD:PJL;"), "ZQ Marlin");
  EXPECT_EQ(ModelOf("MANUFACTURER:ZQ; MODEL:Osprey"), "Osprey");
  // The key has to match as a whole, so XMDL does not pass for MDL.
  EXPECT_EQ(ModelOf("MFG:ZQ;XMDL:no;"), "");
  Device device;
  // Only the ID is set here, so the model in the answer must have been worked out from it by the
  // time the query is handled.
  device.deviceId = "MFG:ZQ;MDL:ZQ Osprey;";
  static_cast<void>(Receive(device, "@PJL INFO ID\n"));
  EXPECT_EQ(device.backchannel.Pending(), "@PJL INFO ID\r\n\"ZQ Osprey\"\r\n\f");
}

TEST(CtlFiles, NamesAreUniqueAndFound) {
  for (const CtlFile file : kCtlFiles) {
    // The round trip also proves the names unique: if two files shared one, looking it up could
    // return only one of them and the other would fail here.
    EXPECT_EQ(CtlFileByName(CtlFileName(file)), file);
  }
  EXPECT_FALSE(CtlFileByName("devices").has_value());
}

}  // namespace
}  // namespace tandril::vprinter
