// Which interface the USB printer driver takes, from the descriptors a device offers.
#include <gtest/gtest.h>

#include "fakes/fake_libusb.h"
#include "usb/printer_interface.h"
#include "usb/usb_devices.h"

namespace tandril {
namespace {

using fake::FakeAltSetting;
using fake::FakeEndpoint;
using fake::FakeInterface;

// The defaults, class 7 and subclass 1, describe a USB printer. The protocol then tells the kinds
// apart: 1 is one-way, 2 two-way, 3 IEEE 1284.4 and 4 IPP over USB.
FakeAltSetting Alt(std::uint8_t protocol, std::vector<FakeEndpoint> endpoints,
                   std::uint8_t altSetting = 0, std::uint8_t interfaceClass = 7) {
  return FakeAltSetting{altSetting, interfaceClass, 1, protocol, std::move(endpoints)};
}

// Bit 7 of an endpoint address gives the direction: 0x82 is endpoint 2 towards the host, 0x01 is
// endpoint 1 towards the printer.
const std::vector<FakeEndpoint> kBoth{{0x01}, {0x82}};
const std::vector<FakeEndpoint> kOutOnly{{0x01}};

// protocol, out and in are what the driver will use, which can be less than the descriptor offers:
// a two-way setting without an IN endpoint, or one under the unidirectional quirk, is expected as
// protocol 1 with in at 0. The five numbers are compared only when found is true.
struct WalkCase {
  const char *name;
  std::vector<FakeInterface> interfaces;
  bool unidirectional;
  bool found;
  std::uint8_t interfaceNumber;
  std::uint8_t altSetting;
  std::uint8_t protocol;
  std::uint8_t out;
  std::uint8_t in;
  bool ippOnly;
};

class DescriptorWalk : public ::testing::TestWithParam<WalkCase> {};

TEST_P(DescriptorWalk, PicksThePrinterInterface) {
  const WalkCase &c = GetParam();
  fake::ResetUsb();
  fake::FakeUsbDevice &device = fake::Usb().Add();
  device.interfaces = c.interfaces;
  libusb_config_descriptor *config = nullptr;
  ASSERT_EQ(fake::FakeUsbCalls().getActiveConfigDescriptor(fake::DeviceOf(device), &config), 0);
  const posix::PrinterInterfaceOffer offer = posix::FindPrinterInterface(*config, c.unidirectional);
  // Freed before the offer is looked at, so the offer must hold copies and no pointers into the
  // descriptor.
  fake::FakeUsbCalls().freeConfigDescriptor(config);
  EXPECT_EQ(offer.ippOverUsbOnly, c.ippOnly);
  // Stops the test on a mismatch, because the checks below dereference chosen.
  ASSERT_EQ(offer.chosen.has_value(), c.found);
  if (c.found) {
    EXPECT_EQ(offer.chosen->interfaceNumber, c.interfaceNumber);
    EXPECT_EQ(offer.chosen->altSetting, c.altSetting);
    EXPECT_EQ(offer.chosen->protocol, c.protocol);
    EXPECT_EQ(offer.chosen->outEndpoint, c.out);
    EXPECT_EQ(offer.chosen->inEndpoint, c.in);
  }
}

// IPP over USB rules out only the interface number it appears on. In the first case it sits on 0
// and 2, so 1 is still taken; where it shares a number with a two-way setting, even in a separate
// entry, nothing is taken and ippOnly is true. Among usable settings two-way beats one-way
// whatever the order, so setting 1 wins over setting 0. Endpoints that aren't bulk are passed
// over: with an interrupt endpoint at 0x01, the OUT endpoint becomes 0x02.
INSTANTIATE_TEST_SUITE_P(
    Devices, DescriptorWalk,
    ::testing::Values(
        // A printer that also speaks IPP over USB on two more interfaces.
        WalkCase{"bidirectional_beside_ipp",
                 {{0, {Alt(4, {{0x03}, {0x84}})}},
                  {1, {Alt(2, kBoth)}},
                  {2, {Alt(4, {{0x05}, {0x86}})}}},
                 false,
                 true,
                 1,
                 0,
                 2,
                 0x01,
                 0x82,
                 false},
        WalkCase{"only_ipp_over_usb",
                 {{0, {Alt(4, kBoth)}}, {1, {Alt(4, kBoth)}}},
                 false,
                 false,
                 0,
                 0,
                 0,
                 0,
                 0,
                 true},
        // IPP over USB as another setting of the printer's own interface: the daemon's.
        WalkCase{"ipp_as_alternate_setting",
                 {{0, {Alt(2, kBoth, 0), Alt(4, kBoth, 1)}}},
                 false,
                 false,
                 0,
                 0,
                 0,
                 0,
                 0,
                 true},
        // One interface number in two entries: the IPP setting in one still counts.
        WalkCase{"ipp_setting_in_another_entry_for_the_interface",
                 {{0, {Alt(4, kBoth)}}, {0, {Alt(2, kBoth, 1)}}},
                 false,
                 false,
                 0,
                 0,
                 0,
                 0,
                 0,
                 true},
        WalkCase{"one_way", {{0, {Alt(1, kOutOnly)}}}, false, true, 0, 0, 1, 0x01, 0, false},
        WalkCase{"bidirectional_without_in_endpoint",
                 {{0, {Alt(2, kOutOnly)}}},
                 false,
                 true,
                 0,
                 0,
                 1,
                 0x01,
                 0,
                 false},
        WalkCase{"bidirectional_preferred_to_earlier_one_way",
                 {{0, {Alt(1, kOutOnly, 0), Alt(2, {{0x02}, {0x83}}, 1)}}},
                 false,
                 true,
                 0,
                 1,
                 2,
                 0x02,
                 0x83,
                 false},
        WalkCase{
            "unidirectional_quirk", {{0, {Alt(2, kBoth)}}}, true, true, 0, 0, 1, 0x01, 0, false},
        WalkCase{"no_out_endpoint", {{0, {Alt(2, {{0x82}})}}}, false, false, 0, 0, 0, 0, 0, false},
        WalkCase{"interrupt_endpoints_are_not_bulk",
                 {{0, {Alt(2, {{0x01, LIBUSB_TRANSFER_TYPE_INTERRUPT}, {0x02}, {0x83}})}}},
                 false,
                 true,
                 0,
                 0,
                 2,
                 0x02,
                 0x83,
                 false},
        WalkCase{"ieee1284_4_is_not_claimed",
                 {{0, {Alt(3, kBoth)}}},
                 false,
                 false,
                 0,
                 0,
                 0,
                 0,
                 0,
                 false},
        WalkCase{
            "vendor_class", {{0, {Alt(2, kBoth, 0, 0xff)}}}, false, false, 0, 0, 0, 0, 0, false},
        WalkCase{"storage_beside_printer",
                 {{0, {FakeAltSetting{0, 8, 6, 0x50, kBoth}}}, {1, {Alt(1, {{0x04}})}}},
                 false,
                 true,
                 1,
                 0,
                 1,
                 0x04,
                 0,
                 false}),
    [](const auto &info) { return std::string(info.param.name); });

// The storage device must be left out, while the IPP-only one is listed without a chosen
// interface, so two entries come from three devices.
TEST(UsbPrinters, ListsPrinterDevicesWithTheirPathsAndQuirks) {
  fake::ResetUsb();
  fake::FakeUsbDevice &storage = fake::Usb().Add();
  storage.interfaces = {{0, {FakeAltSetting{0, 8, 6, 0x50, kBoth}}}};
  fake::FakeUsbDevice &printer = fake::Usb().Add();
  printer.vendor = 0x04f9;
  printer.product = 0x000d;
  printer.bus = 3;
  printer.ports = {1, 4, 2};
  printer.configValue = 2;
  fake::FakeUsbDevice &ipp = fake::Usb().Add();
  ipp.interfaces = {{0, {Alt(4, kBoth)}}};
  // The quirk has to be looked up before the interface is chosen, since unidirectional changes
  // which protocol and endpoints the choice reports.
  const std::vector<posix::UsbQuirkEntry> file{{0x04f9, 0x000d, {.unidirectional = true}}};
  {
    // The inner block ends the list's life before the count of open lists is checked. The printers
    // are declared after the list and so are destroyed before it.
    posix::UsbDeviceList list;
    ASSERT_TRUE(posix::ListUsbDevices(fake::FakeUsbCalls(), nullptr, list));
    const auto printers = posix::FindUsbPrinters(list, file, {});
    ASSERT_EQ(printers.size(), 2u);
    // The path is the bus, a dash, then the port chain joined by dots: bus 3 with ports 1, 4, 2.
    EXPECT_EQ(printers[0].usbPath, "3-1.4.2");
    // Configuration value 2 is expected as index 1, because the index counts from zero.
    EXPECT_EQ(printers[0].configIndex, 1);
    EXPECT_EQ(printers[0].quirks.source, posix::UsbQuirkSource::kFile);
    ASSERT_TRUE(printers[0].offer.chosen);
    EXPECT_EQ(printers[0].offer.chosen->protocol, posix::kProtocolUnidirectional);
    EXPECT_FALSE(printers[1].offer.chosen);
    EXPECT_TRUE(printers[1].offer.ippOverUsbOnly);
    // Checked while the list is still open: each configuration descriptor must be given back
    // during the search, not at the end.
    EXPECT_EQ(fake::Usb().openConfigs, 0);
  }
  EXPECT_EQ(fake::Usb().openLists, 0);
  // Bus and device number are each padded with zeros to three digits.
  EXPECT_EQ(posix::UsbDeviceNode(3, 17), "/dev/bus/usb/003/017");
}

}  // namespace
}  // namespace tandril
