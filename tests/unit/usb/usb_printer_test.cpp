// Opening and closing a USB printer: what it claims, what it leaves alone, what the quirks
// change, and what a probe reads.
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "fakes/fake_libusb.h"
#include "usb/usb_devices.h"
#include "usb/usb_driver.h"
#include "usb/usb_printer.h"

namespace tandril {
namespace {

using posix::UsbOpenStatus;

const std::string kId = "MFG:ZQ;MDL:Marlin;";

// Each test starts from one two-way printer whose IPP interface comes first, so code that simply
// took the first interface would claim 0 and not 1. Tests change the device before they list it,
// since the choice is made from the descriptors at that moment.
struct UsbPrinter : ::testing::Test {
  void SetUp() override {
    fake::ResetUsb();
    device = &fake::Usb().Add();
    // A printer with IPP over USB on interface 0 and the printer class on interface 1.
    device->interfaces = {{0, {{0, 7, 1, 4, {{0x03}, {0x84}}}}},
                          {1, {{0, 7, 1, 2, {{0x01}, {0x82}}}}}};
    // Requests other than GET_DEVICE_ID succeed with no data, which is enough for a soft reset.
    // The ID reply is copied whole, 18 characters plus the length field, so the caller has to
    // offer at least 20 bytes.
    device->onControl = [](const fake::ControlCall &call, std::span<std::uint8_t> data) {
      if (call.request != 0) {
        return 0;
      }
      const auto reply = fake::DeviceIdReply(kId, static_cast<std::uint16_t>(kId.size() + 2));
      std::copy(reply.begin(), reply.end(), data.begin());
      return static_cast<int>(reply.size());
    };
  }

  std::vector<posix::UsbPrinterFacts> Find(const posix::UsbDeviceList &list,
                                           const std::vector<posix::UsbQuirkEntry> &file = {}) {
    return posix::FindUsbPrinters(list, file, {});
  }

  // The quirks go straight to the open call and not through Find, so they affect opening and
  // closing but not which interface is chosen. The list dies when this returns, so the handle has
  // to keep the device usable without it.
  UsbOpenStatus Open(posix::UsbPrinterHandle &handle, const posix::UsbQuirks &quirks = {}) {
    posix::UsbDeviceList list;
    EXPECT_TRUE(posix::ListUsbDevices(fake::FakeUsbCalls(), nullptr, list));
    const auto printers = Find(list);
    EXPECT_EQ(printers.size(), 1u);
    return posix::OpenUsbPrinter(fake::FakeUsbCalls(), printers.at(0).device,
                                 *printers.at(0).offer.chosen, quirks, handle);
  }

  // Points into the fake, so it is stale after a reset until SetUp sets it again.
  fake::FakeUsbDevice *device = nullptr;
};

TEST_F(UsbPrinter, ClaimsOnlyThePrinterClassInterfaceAndLetsItGoAtClose) {
  posix::UsbPrinterHandle handle;
  ASSERT_EQ(Open(handle), UsbOpenStatus::kOk);
  EXPECT_EQ(device->claims, std::vector<int>{1});
  EXPECT_TRUE(device->altSettings.empty());  // the first setting is already selected
  posix::CloseUsbPrinter(handle, fake::FakeUsbSleep);
  EXPECT_EQ(device->releases, std::vector<int>{1});
  // The interface is offered back to the kernel at close, so that its driver can bind again.
  EXPECT_EQ(device->reattached, std::vector<int>{1});
  EXPECT_EQ(device->closes, 1);
  // The cleared handle is what makes the second close below harmless.
  EXPECT_EQ(handle.handle, nullptr);
  posix::CloseUsbPrinter(handle, fake::FakeUsbSleep);  // closing again does nothing
  EXPECT_EQ(device->closes, 1);
}

TEST_F(UsbPrinter, InterfaceOthersHoldIsLeftAloneWithItsReason) {
  struct Case {
    const char *name;
    // A plain function pointer is enough because the lambdas below capture nothing.
    void (*set)(fake::FakeUsbDevice &);
    UsbOpenStatus status;
  };
  const Case cases[] = {
      {"kernel driver", [](fake::FakeUsbDevice &d) { d.kernelDriver[1] = true; },
       UsbOpenStatus::kKernelDriver},
      {"another program", [](fake::FakeUsbDevice &d) { d.claimedElsewhere[1] = true; },
       UsbOpenStatus::kClaimed},
      {"no access", [](fake::FakeUsbDevice &d) { d.openError = LIBUSB_ERROR_ACCESS; },
       UsbOpenStatus::kNoAccess},
      {"gone", [](fake::FakeUsbDevice &d) { d.openError = LIBUSB_ERROR_NO_DEVICE; },
       UsbOpenStatus::kNoDevice},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Run by hand for a fresh device in each round; otherwise the block set by one case would
    // still be there in the next. It also renews the device pointer.
    SetUp();
    c.set(*device);
    posix::UsbPrinterHandle handle;
    EXPECT_EQ(Open(handle), c.status);
    EXPECT_EQ(handle.handle, nullptr);
    EXPECT_TRUE(device->claims.empty());
    EXPECT_TRUE(device->releases.empty());
    EXPECT_TRUE(device->reattached.empty());  // nothing detached, nothing to give back
    // Whether the refusal comes at the open or only at the claim, no handle may stay open behind
    // it.
    EXPECT_EQ(device->opens, device->closes);
  }
}

// Each quirk leaves its own trace: softReset sends one control request during the open, delayClose
// moves the fake clock during the close, and noReattach drops the hand-back to the kernel while
// the release still happens.
TEST_F(UsbPrinter, QuirksAtOpenAndClose) {
  posix::UsbPrinterHandle handle;
  ASSERT_EQ(Open(handle, {.noReattach = true, .delayClose = true, .softReset = true}),
            UsbOpenStatus::kOk);
  ASSERT_EQ(device->controls.size(), 1u);
  EXPECT_EQ(device->controls[0].request, 2);  // SOFT_RESET
  // Read after the open, so that only the pause at close is measured.
  const std::uint64_t before = fake::Usb().clockNs;
  posix::CloseUsbPrinter(handle, fake::FakeUsbSleep);
  // The fake clock counts nanoseconds, hence the factor of 1'000'000 per millisecond.
  EXPECT_EQ(fake::Usb().clockNs - before, std::uint64_t{posix::kDelayCloseMs} * 1'000'000);
  EXPECT_EQ(device->releases, std::vector<int>{1});
  EXPECT_TRUE(device->reattached.empty());
}

// Setting 0 is one-way and setting 1 two-way, so the driver prefers setting 1 and must select it
// on interface 0, recorded as the pair {0, 1}.
TEST_F(UsbPrinter, AlternateSettingIsSelectedAndWriteSizeCapKept) {
  device->interfaces = {{0, {{0, 7, 1, 1, {{0x01}}}, {1, 7, 1, 2, {{0x02}, {0x83}}}}}};
  posix::UsbPrinterHandle handle;
  ASSERT_EQ(Open(handle, {.writeSizeCap = 64}), UsbOpenStatus::kOk);
  EXPECT_EQ(device->altSettings, (std::vector<std::pair<int, int>>{{0, 1}}));
  const std::string job(100, 'j');
  // The deadline is taken from the fake clock, so a slow test machine can't make the write run out
  // of time.
  const auto result =
      posix::WriteUsbPrinter(handle, std::as_bytes(std::span(job.data(), job.size())),
                             posix::DeadlineAfter(5000, fake::FakeUsbClock));
  EXPECT_EQ(result.count, 100u);
  // A cap of 64 splits the 100 bytes into one full transfer and the remaining 36, yet the result
  // counts the whole job.
  EXPECT_EQ(device->outTransferSizes, (std::vector<int>{64, 36}));
  posix::CloseUsbPrinter(handle, fake::FakeUsbSleep);
}

TEST_F(UsbPrinter, ProbeReadsSerialAndDeviceIdWithoutClaimingAnything) {
  posix::UsbDeviceList list;
  ASSERT_TRUE(posix::ListUsbDevices(fake::FakeUsbCalls(), nullptr, list));
  // The entry must match the vendor and product that the fake gives a new device; otherwise the
  // quirks wouldn't apply, and the checks for no reset and no pause would prove nothing.
  const auto printers = Find(list, {{0x1234, 0x5678, {.delayClose = true, .softReset = true}}});
  ASSERT_EQ(printers.size(), 1u);
  const std::uint64_t before = fake::Usb().clockNs;
  const auto probe = posix::ProbeUsbPrinter(fake::FakeUsbCalls(), printers[0], 255);
  EXPECT_EQ(probe.status, UsbOpenStatus::kOk);
  EXPECT_EQ(probe.serial, "SER0001");
  EXPECT_EQ(probe.deviceId, kId);
  // Nothing is taken from anyone, not even for a moment; neither a reset nor a pause.
  EXPECT_TRUE(device->claims.empty());
  EXPECT_TRUE(device->reattached.empty());
  EXPECT_EQ(device->opens, device->closes);
  // A single request, number 0, shows that softReset was not acted on. The serial number was read
  // too, but the fake doesn't record that among the control calls.
  ASSERT_EQ(device->controls.size(), 1u);
  EXPECT_EQ(device->controls[0].request, 0);
  EXPECT_EQ(device->controls[0].index, 0x0100);  // the class's form, which needs no claim
  // The clock stands still, so delayClose had no effect on the probe either.
  EXPECT_EQ(fake::Usb().clockNs, before);
}

// The two kinds of holder differ. Another program's claim still lets the class request through, so
// the ID is read; with a kernel driver bound, the probe reads the serial number but sends no class
// request and leaves the ID empty.
TEST_F(UsbPrinter, ProbeOfAnInterfaceAnotherProgramHoldsStillKnowsIt) {
  device->claimedElsewhere[1] = true;
  posix::UsbDeviceList list;
  ASSERT_TRUE(posix::ListUsbDevices(fake::FakeUsbCalls(), nullptr, list));
  // The facts passed in are a temporary that is gone after this statement, so the probe result has
  // to own its strings.
  const auto probe = posix::ProbeUsbPrinter(fake::FakeUsbCalls(), Find(list).at(0), 255);
  EXPECT_TRUE(probe.opened);
  EXPECT_EQ(probe.serial, "SER0001");
  EXPECT_EQ(probe.deviceId, kId);
  EXPECT_EQ(device->opens, device->closes);

  // Held by a kernel driver: its node gives the ID; nothing is sent.
  SetUp();
  device->kernelDriver[1] = true;
  posix::UsbDeviceList again;
  ASSERT_TRUE(posix::ListUsbDevices(fake::FakeUsbCalls(), nullptr, again));
  const auto kernel = posix::ProbeUsbPrinter(fake::FakeUsbCalls(), Find(again).at(0), 255);
  EXPECT_EQ(kernel.status, UsbOpenStatus::kKernelDriver);
  EXPECT_EQ(kernel.serial, "SER0001");
  EXPECT_TRUE(kernel.deviceId.empty());
  EXPECT_TRUE(device->controls.empty());
}

// The strings are joined as MFG, MDL and SN. A semicolon or colon inside one would split the ID in
// the wrong place, so each becomes a space: "Maker; Inc" ends up with two spaces, one of them its
// own.
TEST_F(UsbPrinter, NoDeviceIdQuirkBuildsItFromTheStrings) {
  device->strings = {{1, "Maker; Inc"}, {2, "Model:9"}, {3, "S1"}};
  posix::UsbDeviceList list;
  ASSERT_TRUE(posix::ListUsbDevices(fake::FakeUsbCalls(), nullptr, list));
  const auto probe = posix::ProbeUsbPrinter(
      fake::FakeUsbCalls(), Find(list, {{0x1234, 0x5678, {.noDeviceId = true}}}).at(0), 255);
  EXPECT_EQ(probe.deviceId, "MFG:Maker  Inc;MDL:Model 9;SN:S1;");
  EXPECT_TRUE(device->controls.empty());
}

// With no interface chosen there is nothing to open, so the probe reports kNoDevice without
// touching the device.
TEST_F(UsbPrinter, OnlyIppOverUsbIsNeverOpened) {
  device->interfaces = {{0, {{0, 7, 1, 4, {{0x01}, {0x82}}}}}};
  posix::UsbDeviceList list;
  ASSERT_TRUE(posix::ListUsbDevices(fake::FakeUsbCalls(), nullptr, list));
  const auto printers = Find(list);
  ASSERT_EQ(printers.size(), 1u);
  EXPECT_TRUE(printers[0].offer.ippOverUsbOnly);
  const auto probe = posix::ProbeUsbPrinter(fake::FakeUsbCalls(), printers[0], 255);
  EXPECT_EQ(probe.status, UsbOpenStatus::kNoDevice);
  EXPECT_EQ(device->opens, 0);
}

}  // namespace
}  // namespace tandril

namespace tandril {
namespace {

TEST(UsbDriver, OpensByUsbPathAndInterfaceInAContextOfItsOwn) {
  fake::ResetUsb();
  // This reference is used again after another device is added, so the fake has to keep its
  // devices in place as it grows.
  fake::FakeUsbDevice &other = fake::Usb().Add();
  other.ports = {2};
  fake::FakeUsbDevice &printer = fake::Usb().Add();
  printer.ports = {1, 3};
  const posix::UsbQuirkSources quirks;
  posix::UsbPrinterHandle handle;
  // The path matches but interface 1 doesn't exist there, so the search fails after the context
  // was made and has to give it back.
  EXPECT_EQ(posix::OpenUsbPath(fake::FakeUsbCalls(), quirks, "1-1.3", 1, handle).status,
            UsbOpenStatus::kNoDevice);  // no printer interface 1 there
  EXPECT_EQ(fake::Usb().openContexts, 0);
  ASSERT_EQ(posix::OpenUsbPath(fake::FakeUsbCalls(), quirks, "1-1.3", 0, handle).status,
            UsbOpenStatus::kOk);
  EXPECT_EQ(printer.claims, std::vector<int>{0});
  EXPECT_TRUE(other.claims.empty());
  // The handle owns the context for as long as the device is open; closing the printer is what
  // ends it.
  EXPECT_EQ(fake::Usb().openContexts, 1);
  EXPECT_EQ(fake::Usb().openLists, 0);  // the device stays open without its list
  posix::CloseUsbPrinter(handle, fake::FakeUsbSleep);
  EXPECT_EQ(fake::Usb().openContexts, 0);

  // Now the failure comes at the claim, later than a failed search. The context must be gone here
  // as well, and the detail has to say who is in the way.
  printer.claimedElsewhere[0] = true;
  const auto busy = posix::OpenUsbPath(fake::FakeUsbCalls(), quirks, "1-1.3", 0, handle);
  EXPECT_EQ(busy.status, UsbOpenStatus::kClaimed);
  EXPECT_NE(busy.detail.find("claimed by another program"), std::string::npos) << busy.detail;
  EXPECT_EQ(fake::Usb().openContexts, 0);
}

// Entries come in the order the devices were added, and a printer that can't be used still gets
// one, with its reason. The IPP-only device is described from its descriptors alone: interface -1,
// and no open.
TEST(UsbDriver, SurveyListsEveryPrinterWithWhatIdentifiesIt) {
  fake::ResetUsb();
  fake::FakeUsbDevice &free = fake::Usb().Add();
  free.onControl = [](const fake::ControlCall &, std::span<std::uint8_t> data) {
    // 9 is the seven characters of the ID plus the two bytes of the length field.
    const auto reply = fake::DeviceIdReply("MFG:ZQ;", 9);
    std::copy(reply.begin(), reply.end(), data.begin());
    return static_cast<int>(reply.size());
  };
  fake::FakeUsbDevice &held = fake::Usb().Add();
  held.ports = {2};
  held.kernelDriver[0] = true;
  // String 3 is the serial number; reading it has to work even with the kernel driver bound.
  held.strings[3] = "HELD01";
  fake::FakeUsbDevice &ipp = fake::Usb().Add();
  ipp.ports = {3};
  ipp.interfaces = {{0, {{0, 7, 1, 4, {{0x01}, {0x82}}}}}};
  const auto seen = posix::SurveyUsbPrinters(fake::FakeUsbCalls(), {}, 255);
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].usbPath, "1-1");
  EXPECT_EQ(seen[0].status, UsbOpenStatus::kOk);
  EXPECT_EQ(seen[0].deviceId, "MFG:ZQ;");
  EXPECT_EQ(seen[0].serial, "SER0001");
  EXPECT_EQ(seen[1].status, UsbOpenStatus::kKernelDriver);
  EXPECT_EQ(seen[1].serial, "HELD01");
  EXPECT_TRUE(seen[1].deviceId.empty());
  EXPECT_TRUE(seen[2].ippOverUsbOnly);
  EXPECT_EQ(seen[2].interfaceNumber, -1);
  EXPECT_EQ(ipp.opens, 0);
  EXPECT_EQ(fake::Usb().openContexts, 0);
}

TEST(UsbDriver, QuirksFromTheFileAndTheSettings) {
  // mkstemp writes the final name over the six X's, so this must be a writable array that ends in
  // them.
  char path[] = "/tmp/tandril-quirks-XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  const std::string text = "1111:2222 unidirectional\n3333:4444 soft-reset\n";
  ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  // Closed before the reader opens the file by name through the environment variable.
  close(fd);
  setenv("TANDRIL_USB_QUIRKS", path, 1);
  // The settings arrive as registry export text, with the entries inside one value separated by
  // semicolons. 3333:4444 appears here and in the file, so the lookup below has to choose.
  const auto sources = posix::ReadUsbQuirks(
      "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Software\\Tandril]\n\"UsbQuirks\"=\"3333:4444 none; "
      "5555:6666 delay-close\"\n");
  // Cleaned up before the checks: the sources must already hold everything they read from the
  // file.
  unsetenv("TANDRIL_USB_QUIRKS");
  unlink(path);
  EXPECT_TRUE(sources.fileRead);
  EXPECT_EQ(sources.filePath, path);
  EXPECT_EQ(sources.file.entries.size(), 2u);
  ASSERT_EQ(sources.settings.entries.size(), 2u);
  // For 3333:4444 the settings win even though their entry is "none", which is how a user cancels
  // a quirk from the file. 1111:2222 is only in the file, so there the file's entry applies.
  EXPECT_EQ(
      posix::LookupUsbQuirks(sources.file.entries, sources.settings.entries, 0x3333, 0x4444).source,
      posix::UsbQuirkSource::kSettings);
  EXPECT_TRUE(posix::LookupUsbQuirks(sources.file.entries, sources.settings.entries, 0x1111, 0x2222)
                  .quirks.unidirectional);
  // A path that can't be read isn't fatal: the call returns and says so in fileRead.
  setenv("TANDRIL_USB_QUIRKS", "/nonexistent/quirks", 1);
  EXPECT_FALSE(posix::ReadUsbQuirks("").fileRead);
  unsetenv("TANDRIL_USB_QUIRKS");
}

}  // namespace
}  // namespace tandril
