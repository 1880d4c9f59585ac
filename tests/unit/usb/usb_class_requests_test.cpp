// The printer class requests: the device-ID reply's length forms, the two wIndex forms,
// recovery from a stall, the port status bits, the soft reset's two forms.
#include <gtest/gtest.h>

#include <string>

#include "fakes/fake_libusb.h"
#include "usb/class_requests.h"

namespace tandril {
namespace {

// bmRequestType of the class requests that read: device to host, class, addressed to an interface.
constexpr std::uint8_t kClassIn = 0xa1;
// Host to device, class, with "other" as recipient; the soft reset tries this form first.
constexpr std::uint8_t kClassOtherOut = 0x23;
// The same direction and type, but with the interface as recipient.
constexpr std::uint8_t kClassInterfaceOut = 0x21;

const std::string kId = "MFG:ZQ;MDL:Marlin;CMD:PJL;";

// capacity is the size of the caller's buffer, which can be smaller than the ID; text is what must
// be left after the length field is taken off and every limit applied.
struct ReplyCase {
  const char *name;
  std::vector<std::uint8_t> reply;
  std::size_t capacity;
  std::string text;
};

// Builds replies whose bytes after the declared text matter. A tail with a zero byte needs an
// explicit length when its std::string is made, or the literal would end at that byte.
std::vector<std::uint8_t> Join(std::vector<std::uint8_t> head, const std::string &tail) {
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

class DeviceIdLength : public ::testing::TestWithParam<ReplyCase> {};

TEST_P(DeviceIdLength, TextIsWhatTheReplyHolds) {
  const ReplyCase &c = GetParam();
  // Filled with a byte that no expected text contains: if the decoder counted a byte it hadn't
  // written, the comparison below would show it. It also means the end is known from the count
  // alone, not from a terminator.
  std::string text(c.capacity, '\x7f');
  const std::size_t count = posix::DecodeUsbDeviceIdReply(c.reply, text);
  EXPECT_EQ(text.substr(0, count), c.text);
}

// The length field counts its own two bytes, so 26 characters of text give 28. kId has to stay
// defined above this line, as its size is read during start-up.
const auto kSize = static_cast<std::uint16_t>(kId.size() + 2);

// Printers disagree on byte order and on whether the length counts itself, so one ID is sent four
// ways. 28 is 00 1c in the proper order; a swapped 1c 00 read that way would be 7168, far beyond
// the 28 bytes that came. In the shortened replies 9 is the 7 characters of "MFG:ZQ;" plus the
// field, which leaves "junk" outside the text.
INSTANTIATE_TEST_SUITE_P(
    Forms, DeviceIdLength,
    ::testing::Values(ReplyCase{"big_endian", fake::DeviceIdReply(kId, kSize), 256, kId},
                      ReplyCase{"little_endian", fake::DeviceIdReply(kId, kSize, true), 256, kId},
                      ReplyCase{"leaves_itself_out", fake::DeviceIdReply(kId, kSize - 2), 256, kId},
                      ReplyCase{"swapped_and_leaves_itself_out",
                                fake::DeviceIdReply(kId, kSize - 2, true), 256, kId},
                      // A length inside the reply ends the text there: the rest is not the ID.
                      ReplyCase{"shorter_than_reply",
                                Join(fake::DeviceIdReply("MFG:ZQ;", 9), "junk"), 256, "MFG:ZQ;"},
                      ReplyCase{"swapped_shorter_than_reply", Join({9, 0}, "MFG:ZQ;junk"), 256,
                                "MFG:ZQ;"},
                      // Longer than the reply (cut on the wire, or a lie): what came is the text.
                      ReplyCase{"longer_than_reply", fake::DeviceIdReply(kId, 900), 256, kId},
                      ReplyCase{"zero_length_field", fake::DeviceIdReply(kId, 0), 256, kId},
                      ReplyCase{"cut_to_the_caller", fake::DeviceIdReply(kId, kSize), 6, "MFG:ZQ"},
                      ReplyCase{"stops_at_zero_byte",
                                Join(fake::DeviceIdReply("MFG:ZQ;", 13), std::string("\0MDL:", 5)),
                                256, "MFG:ZQ;"},
                      ReplyCase{"only_the_length", {0, 2}, 256, ""},
                      ReplyCase{"one_byte", {0}, 256, ""}, ReplyCase{"empty", {}, 256, ""}),
    [](const auto &info) { return std::string(info.param.name); });

struct Recorder {
  fake::FakeUsbDevice *device;
  libusb_device_handle *handle;
};

// Uses EXPECT because gtest's ASSERT macros can't be used in a function that returns a value;
// after a failed open the test goes on with whatever handle it got.
Recorder OpenFake(fake::FakeUsbDevice &device) {
  libusb_device_handle *handle = nullptr;
  EXPECT_EQ(fake::FakeUsbCalls().open(fake::DeviceOf(device), &handle), 0);
  return {&device, handle};
}

// Acts like a control transfer: the data is cut to the room the caller offered, and the result is
// the number of bytes moved, not the length the reply claims.
int Answer(std::span<std::uint8_t> data, const std::vector<std::uint8_t> &reply) {
  const std::size_t count = std::min(reply.size(), data.size());
  std::copy_n(reply.begin(), count, data.begin());
  return static_cast<int>(count);
}

// GET_DEVICE_ID packs wIndex as interface in the high byte and alternate setting in the low one,
// so interface 1 with setting 2 gives 0x0102. wValue carries the configuration index passed in,
// here 1.
TEST(DeviceIdRequest, AsksInTheClassFormWithInterfaceAndSettingInWIndex) {
  fake::ResetUsb();
  fake::FakeUsbDevice &device = fake::Usb().Add();
  device.onControl = [](const fake::ControlCall &, std::span<std::uint8_t> data) {
    return Answer(data, fake::DeviceIdReply(kId, kSize));
  };
  const Recorder r = OpenFake(device);
  posix::PrinterInterface printer{.interfaceNumber = 1, .altSetting = 2};
  std::string text(255, '\0');
  const auto reply = posix::RequestUsbDeviceId(fake::FakeUsbCalls(), r.handle, printer, 1, text);
  ASSERT_TRUE(reply.ok);
  EXPECT_EQ(text.substr(0, reply.count), kId);
  ASSERT_EQ(device.controls.size(), 1u);
  EXPECT_EQ(device.controls[0].requestType, kClassIn);
  EXPECT_EQ(device.controls[0].request, 0);
  EXPECT_EQ(device.controls[0].value, 1);
  EXPECT_EQ(device.controls[0].index, 0x0102);
  EXPECT_EQ(device.controls[0].length, posix::kUsbDeviceIdMax - 1);
}

TEST(DeviceIdRequest, StallIsClearedAndTheLowByteFormTried) {
  fake::ResetUsb();
  fake::FakeUsbDevice &device = fake::Usb().Add();
  device.onControl = [](const fake::ControlCall &call, std::span<std::uint8_t> data) {
    // A printer that reads the interface from wIndex's low byte.
    return call.index == 1 ? Answer(data, fake::DeviceIdReply(kId, kSize, true))
                           : int{LIBUSB_ERROR_PIPE};
  };
  const Recorder r = OpenFake(device);
  posix::PrinterInterface printer{.interfaceNumber = 1};
  std::string text(255, '\0');
  const auto reply = posix::RequestUsbDeviceId(fake::FakeUsbCalls(), r.handle, printer, 0, text);
  ASSERT_TRUE(reply.ok);
  EXPECT_EQ(text.substr(0, reply.count), kId);
  ASSERT_EQ(device.controls.size(), 2u);
  // For interface 1 the standard form comes first, 1 << 8, and then the bare number 1.
  EXPECT_EQ(device.controls[0].index, 0x0100);
  EXPECT_EQ(device.controls[1].index, 0x0001);
  // Endpoint 0 is the control pipe. The halt is cleared once, for the one request that stalled.
  EXPECT_EQ(device.clearedHalts, std::vector<unsigned char>{0});
}

// The reply {0, 2} is a well-formed length that counts only itself, so the transfer succeeds yet
// carries no ID. That has to lead to the second form just as a stall does, but with no halt to
// clear. Only index 2, the low-byte form of interface 2, gets the real ID.
TEST(DeviceIdRequest, EmptyAnswerInOneFormTriesTheOther) {
  fake::ResetUsb();
  fake::FakeUsbDevice &device = fake::Usb().Add();
  device.onControl = [](const fake::ControlCall &call, std::span<std::uint8_t> data) {
    return Answer(
        data, call.index == 2 ? fake::DeviceIdReply(kId, kSize) : std::vector<std::uint8_t>{0, 2});
  };
  const Recorder r = OpenFake(device);
  std::string text(255, '\0');
  const auto reply =
      posix::RequestUsbDeviceId(fake::FakeUsbCalls(), r.handle, {.interfaceNumber = 2}, 0, text);
  EXPECT_TRUE(reply.ok);
  EXPECT_EQ(text.substr(0, reply.count), kId);
  EXPECT_TRUE(device.clearedHalts.empty());
}

// With interface 0 and setting 0 both forms of wIndex are 0x0000, so a second try would only
// repeat the first. The stall is still cleared, which leaves the control pipe usable for later
// requests.
TEST(DeviceIdRequest, InterfaceZeroAsksOnceAndAStallGivesNoId) {
  fake::ResetUsb();
  fake::FakeUsbDevice &device = fake::Usb().Add();  // every request stalls
  const Recorder r = OpenFake(device);
  std::string text(255, '\0');
  const auto reply = posix::RequestUsbDeviceId(fake::FakeUsbCalls(), r.handle, {}, 0, text);
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.count, 0u);
  EXPECT_EQ(device.controls.size(), 1u);
  EXPECT_EQ(device.clearedHalts.size(), 1u);
}

// Bit 0x20 means paper out, 0x10 selected and 0x08 no error, so the last two report trouble when
// clear. 0x18 is a ready printer; 0x30 has paper out and, with 0x08 clear, an error too; 0x08
// alone lacks the selected bit and reads as offline.
TEST(PortStatus, DecodesTheBitsLpGetStatusGives) {
  struct Case {
    std::uint8_t status;
    bool paperOut, offline, error;
  };
  for (const Case c : {Case{0x18, false, false, false}, Case{0x30, true, false, true},
                       Case{0x08, false, true, false}, Case{0x00, false, true, true},
                       Case{0x98, false, false, false}}) {
    fake::ResetUsb();
    fake::FakeUsbDevice &device = fake::Usb().Add();
    device.onControl = [&c](const fake::ControlCall &, std::span<std::uint8_t> data) {
      data[0] = c.status;
      return 1;
    };
    const Recorder r = OpenFake(device);
    const auto lines =
        posix::RequestUsbPortStatus(fake::FakeUsbCalls(), r.handle, {.interfaceNumber = 3});
    SCOPED_TRACE(static_cast<int>(c.status));
    EXPECT_TRUE(lines.available);
    EXPECT_EQ(lines.paperOut, c.paperOut);
    EXPECT_EQ(lines.offline, c.offline);
    EXPECT_EQ(lines.error, c.error);
    EXPECT_FALSE(lines.busy);  // the USB class has no busy bit, whatever 0x80 says
    ASSERT_EQ(device.controls.size(), 1u);
    EXPECT_EQ(device.controls[0].requestType, kClassIn);
    EXPECT_EQ(device.controls[0].request, 1);
    // The interface number stands alone in wIndex here; it isn't shifted to the high byte as for
    // the device ID.
    EXPECT_EQ(device.controls[0].index, 3);
    EXPECT_EQ(device.controls[0].length, 1);
  }
}

TEST(PortStatus, StallOrEmptyAnswerIsNotAvailable) {
  fake::ResetUsb();
  fake::FakeUsbDevice &device = fake::Usb().Add();
  Recorder r = OpenFake(device);
  EXPECT_FALSE(posix::RequestUsbPortStatus(fake::FakeUsbCalls(), r.handle, {}).available);
  EXPECT_EQ(device.clearedHalts.size(), 1u);
  // Success with no byte must not be decoded: a status left at 0 would pass for a printer that is
  // offline and in error.
  device.onControl = [](const fake::ControlCall &, std::span<std::uint8_t>) { return 0; };
  EXPECT_FALSE(posix::RequestUsbPortStatus(fake::FakeUsbCalls(), r.handle, {}).available);
}

// The fake refuses the first form, so the reset succeeds only if a stall leads on to the second.
// Both name the interface in wIndex and differ in the recipient bits.
TEST(SoftReset, ClassFormFirstThenAddressedToTheInterface) {
  fake::ResetUsb();
  fake::FakeUsbDevice &device = fake::Usb().Add();
  device.onControl = [](const fake::ControlCall &call, std::span<std::uint8_t>) {
    return call.requestType == kClassInterfaceOut ? 0 : int{LIBUSB_ERROR_PIPE};
  };
  const Recorder r = OpenFake(device);
  EXPECT_TRUE(posix::RequestUsbSoftReset(fake::FakeUsbCalls(), r.handle, {.interfaceNumber = 1}));
  ASSERT_EQ(device.controls.size(), 2u);
  EXPECT_EQ(device.controls[0].requestType, kClassOtherOut);
  EXPECT_EQ(device.controls[0].request, 2);
  EXPECT_EQ(device.controls[0].index, 1);
  EXPECT_EQ(device.controls[1].requestType, kClassInterfaceOut);
  // With no handler every request stalls, so both forms fail and the result has to be false.
  device.onControl = nullptr;
  EXPECT_FALSE(posix::RequestUsbSoftReset(fake::FakeUsbCalls(), r.handle, {}));
}

}  // namespace
}  // namespace tandril
