// Bulk transfers keep the channel's timeouts: reads end when the bytes came or after their
// 100 ms, writes after their per-byte budget or a stall, with the count that moved. The
// clock is the fake's: it moves only when a fake transfer waits out its timeout.
#include <gtest/gtest.h>

#include <string>

#include "fakes/fake_libusb.h"
#include "usb/usb_transfer.h"

namespace tandril {
namespace {

constexpr std::uint64_t kNsPerMs = 1'000'000;
// In a USB endpoint address the top bit gives the direction: 0x82 is endpoint 2 towards the host,
// 0x01 is endpoint 1 towards the device.
constexpr std::uint8_t kIn = 0x82;
constexpr std::uint8_t kOut = 0x01;

// Each test gets a freshly reset fake with one open device. Tests script that device through its
// fields, move bytes with Read and Write, then check the count, the timeouts handed to the fake
// and how far its clock moved.
struct Transfers : ::testing::Test {
  void SetUp() override {
    // The fake's state is shared between tests, so it is reset before a device is added to it.
    fake::ResetUsb();
    device = &fake::Usb().Add();
    // A fatal failure in SetUp makes googletest skip the test body, so no test runs without a
    // handle.
    ASSERT_EQ(fake::FakeUsbCalls().open(fake::DeviceOf(*device), &handle), 0);
    start = fake::Usb().clockNs;
  }

  posix::Deadline After(std::uint64_t ms) const {
    return posix::DeadlineAfter(ms, fake::FakeUsbClock);
  }
  // Measured from the end of SetUp; the division drops any part of a millisecond.
  std::uint64_t ElapsedMs() const { return (fake::Usb().clockNs - start) / kNsPerMs; }

  // Reads with a fixed deadline of 100 ms. An endpoint of 0 stands for a printer with no way back,
  // and a nonzero interval limits the wait once bytes have come.
  ports::Transfer Read(std::string &into, std::size_t count, std::uint8_t endpoint = kIn,
                       std::uint32_t interval = 0) {
    std::vector<std::byte> buffer(count);
    const auto result = posix::UsbBulkRead(fake::FakeUsbCalls(), handle, endpoint, pending, buffer,
                                           After(100), interval, fake::FakeUsbSleep);
    // Only the bytes counted in the result are copied; the rest of the buffer was never filled by
    // the read.
    into.assign(reinterpret_cast<const char *>(buffer.data()), result.count);
    return result;
  }

  // The deadline grows with the length at 50 ms a byte, so 10 bytes get 500 ms. A cap of 0 leaves
  // the transfer unsplit.
  ports::Transfer Write(const std::string &bytes, std::uint32_t cap = 0) {
    const auto budget = posix::TransferBudgetMs(0, 50, bytes.size());
    return posix::UsbBulkWrite(fake::FakeUsbCalls(), handle, kOut,
                               std::as_bytes(std::span(bytes.data(), bytes.size())), cap,
                               After(budget));
  }

  fake::FakeUsbDevice *device = nullptr;
  libusb_device_handle *handle = nullptr;
  // Keeps bytes that arrived beyond what a read asked for. It belongs to the fixture and not to
  // Read, so a later Read in the same test finds them.
  posix::UsbReadBuffer pending;
  std::uint64_t start = 0;
};

TEST_F(Transfers, ReadOfEverythingAskedReturnsAtOnce) {
  device->backchannel = "@PJL USTATUS";
  std::string got;
  const auto result = Read(got, 12);
  EXPECT_EQ(result.status, ports::TransferStatus::kOk);
  EXPECT_EQ(got, "@PJL USTATUS");
  EXPECT_EQ(ElapsedMs(), 0u);
}

TEST_F(Transfers, ReadOfFewerBytesThanAskedWaitsOutItsHundredMs) {
  device->backchannel = "abc";
  std::string got;
  const auto result = Read(got, 10);
  EXPECT_EQ(result.status, ports::TransferStatus::kOk);
  EXPECT_EQ(got, "abc");
  EXPECT_EQ(ElapsedMs(), 100u);
  // The first transfer brings the three bytes without moving the clock; the second finds nothing
  // and waits out the full 100 ms.
  ASSERT_EQ(device->bulkTimeouts.size(), 2u);
  EXPECT_EQ(device->bulkTimeouts[0], 100u);
}

TEST_F(Transfers, EmptyReadIsCountZeroAfterHundredMsNotAFailure) {
  std::string got;
  const auto result = Read(got, 64);
  // A silent printer is told from a missing one by the status alone, as both give no bytes.
  EXPECT_EQ(result.status, ports::TransferStatus::kOk);
  EXPECT_EQ(result.count, 0u);
  EXPECT_EQ(ElapsedMs(), 100u);
}

TEST_F(Transfers, BytesBeyondASmallReadWaitForTheNext) {
  // The printer sends one 40-byte packet; the caller wants 16 at a time.
  device->backchannel = "0123456789abcdefghijklmnopqrstuvwxyzABCD";
  std::string got;
  ASSERT_EQ(Read(got, 16).count, 16u);
  EXPECT_EQ(got, "0123456789abcdef");
  // One transfer brought all 40 bytes: 16 went to the caller and 24 stayed in pending.
  EXPECT_EQ(device->bulkTimeouts.size(), 1u);
  ASSERT_EQ(Read(got, 16).count, 16u);
  EXPECT_EQ(got, "ghijklmnopqrstuv");
  EXPECT_EQ(device->bulkTimeouts.size(), 1u);  // served from what came, no transfer
  // Only 8 of the 40 bytes are left, so a read of 30 comes back short.
  EXPECT_EQ(Read(got, 30).count, 8u);
  EXPECT_EQ(got, "wxyzABCD");
}

TEST_F(Transfers, ReadGathersPacketsUntilTheCountIsMet) {
  device->backchannel = "abcdefgh";
  // At three bytes a transfer, the eight arrive as 3, 3 and 2, and the read has to go on after
  // each short one.
  device->inPerTransfer = 3;
  std::string got;
  EXPECT_EQ(Read(got, 8).count, 8u);
  EXPECT_EQ(got, "abcdefgh");
  EXPECT_EQ(ElapsedMs(), 0u);
}

TEST_F(Transfers, IntervalAfterTheLastBytesEndsTheReadEarly) {
  device->backchannel = "abc";
  std::string got;
  EXPECT_EQ(Read(got, 10, kIn, 30).count, 3u);
  EXPECT_EQ(got, "abc");
  EXPECT_EQ(ElapsedMs(), 30u);
  ASSERT_EQ(device->bulkTimeouts.size(), 2u);
  // Once bytes have come, the next transfer gets the 30 ms interval instead of the 100 ms still
  // left before the deadline.
  EXPECT_EQ(device->bulkTimeouts[1], 30u);
}

TEST_F(Transfers, DeadlineAlreadyPastStillGetsOneTransfer) {
  device->backchannel = "now";
  std::vector<std::byte> buffer(3);
  // Called directly because Read always allows 100 ms.
  const auto read = posix::UsbBulkRead(fake::FakeUsbCalls(), handle, kIn, pending, buffer, After(0),
                                       0, fake::FakeUsbSleep);
  EXPECT_EQ(read.count, 3u);
  const std::string bytes = "xy";
  const auto write =
      posix::UsbBulkWrite(fake::FakeUsbCalls(), handle, kOut,
                          std::as_bytes(std::span(bytes.data(), bytes.size())), 0, After(0));
  EXPECT_EQ(write.count, 2u);
  // One transfer for the read and one for the write, each with 1 ms: a timeout of 0 would make
  // libusb wait without limit.
  EXPECT_EQ(device->bulkTimeouts, (std::vector<unsigned int>{1, 1}));
}

TEST_F(Transfers, ReadStallIsClearedAndEndsTheRead) {
  // LIBUSB_ERROR_PIPE is how libusb reports a halted endpoint. The halt has to be cleared before
  // the endpoint can carry data again, and the caller just sees an empty read.
  device->bulkError = LIBUSB_ERROR_PIPE;
  std::string got;
  const auto result = Read(got, 8);
  EXPECT_EQ(result.status, ports::TransferStatus::kOk);
  EXPECT_EQ(result.count, 0u);
  EXPECT_EQ(device->clearedHalts, std::vector<unsigned char>{kIn});
}

TEST_F(Transfers, GoneDeviceFailsReadAndWrite) {
  device->present = false;
  std::string got;
  EXPECT_EQ(Read(got, 8).status, ports::TransferStatus::kFailed);
  EXPECT_EQ(Write("abc").status, ports::TransferStatus::kFailed);
  // The failure comes at once, without using up the deadline.
  EXPECT_EQ(ElapsedMs(), 0u);
}

TEST_F(Transfers, OneWayPrinterReadWaitsOutTheDeadlineWithNothing) {
  // Bytes are queued to show that they are not fetched when there is no endpoint to read from. No
  // transfer is made, so the 100 ms pass in the sleep function.
  device->backchannel = "never read";
  std::string got;
  const auto result = Read(got, 8, 0);
  EXPECT_EQ(result.status, ports::TransferStatus::kOk);
  EXPECT_EQ(result.count, 0u);
  EXPECT_EQ(ElapsedMs(), 100u);
  EXPECT_TRUE(device->bulkTimeouts.empty());
}

TEST_F(Transfers, WriteThatGoesOutWholeTakesOneTransferWithItsBudget) {
  const auto result = Write(std::string(40, 'x'));
  EXPECT_EQ(result.status, ports::TransferStatus::kOk);
  EXPECT_EQ(result.count, 40u);
  EXPECT_EQ(device->received, std::string(40, 'x'));
  // 40 bytes at 50 ms each give the single transfer 2000 ms.
  EXPECT_EQ(device->bulkTimeouts, std::vector<unsigned int>{2000});
}

// The fake takes 4 of 10 bytes and then nothing more, so the write lasts its whole budget of 10
// times 50 ms. The short count comes with kOk, so a caller must compare counts and not rely on the
// status.
TEST_F(Transfers, StalledPrinterGivesAShortCountAfterFiftyMsPerByte) {
  device->accepts = 4;
  const auto result = Write("0123456789");
  EXPECT_EQ(result.status, ports::TransferStatus::kOk);
  EXPECT_EQ(result.count, 4u);
  EXPECT_EQ(device->received, "0123");
  EXPECT_EQ(ElapsedMs(), 500u);
}

TEST_F(Transfers, EndpointStallIsClearedAndGivesTheShortCountAtOnce) {
  device->accepts = 6;
  // The endpoint now reports a stall instead of keeping the host waiting, so the write returns
  // straight away and none of the 500 ms is spent.
  device->stallWhenFull = true;
  const auto result = Write("0123456789");
  EXPECT_EQ(result.status, ports::TransferStatus::kOk);
  EXPECT_EQ(result.count, 6u);
  EXPECT_EQ(device->clearedHalts, std::vector<unsigned char>{kOut});
  EXPECT_EQ(ElapsedMs(), 0u);
}

TEST_F(Transfers, WriteSizeCapSplitsTheTransfers) {
  const auto result = Write(std::string(10000, 'y'), 4096);
  EXPECT_EQ(result.count, 10000u);
  // 10000 is twice 4096 plus 1808, so the last transfer is a short one.
  EXPECT_EQ(device->outTransferSizes, (std::vector<int>{4096, 4096, 1808}));
  EXPECT_EQ(device->received.size(), 10000u);
}

TEST_F(Transfers, EmptyWriteMovesNothing) {
  const auto result = Write("");
  EXPECT_EQ(result.status, ports::TransferStatus::kOk);
  EXPECT_EQ(result.count, 0u);
  // The one transfer that even a past deadline allows is not made when there is nothing to send.
  EXPECT_TRUE(device->bulkTimeouts.empty());
}

TEST(UsbTimeout, NeverZeroWhichLibusbTakesForForever) {
  std::uint64_t now = 0;
  static std::uint64_t *clock = nullptr;
  // The lambda below captures nothing, so it reaches the test's local time through this static
  // pointer.
  clock = &now;
  const posix::MonotonicClock read = [] { return *clock; };
  const posix::Deadline deadline{1'500'000, read};  // 1.5 ms from 0
  // What is left is rounded up: 1.5 ms becomes 2, and the single nanosecond left at the next step
  // becomes 1. Past the deadline the result stays at 1.
  EXPECT_EQ(posix::UsbTimeoutMs(deadline), 2u);
  now = 1'499'999;
  EXPECT_EQ(posix::UsbTimeoutMs(deadline), 1u);
  now = 2'000'000;
  EXPECT_EQ(posix::UsbTimeoutMs(deadline), 1u);
}

}  // namespace
}  // namespace tandril
