// The kernel's and udevd's device event messages, and which of them concern printers.
#include "common/uevent.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

namespace tandril::host {
namespace {

using namespace std::string_literals;

// A message as the kernel sends it: the summary, then the properties, each NUL-ended.
std::string Kernel(const std::string &summary, const std::string &properties) {
  // The NUL is added as a character; inside a plain literal it would end the text and be lost.
  return summary + '\0' + properties;
}

// A message as udevd sends it: its header, then the properties.
std::string Udev(const std::string &properties, std::uint32_t magic = 0xfeedcafe,
                 std::uint32_t offsetShift = 0) {
  // Eight bytes with the NUL, the tag that tells this form from the kernel's.
  std::string message = "libudev"s + '\0';
  // Appends a word in the machine's own byte order, which the header uses for its sizes and
  // offsets.
  const auto put = [&message](std::uint32_t word) {
    message.append(reinterpret_cast<const char *>(&word), sizeof word);
  };
  // The magic alone travels in network byte order. On a little-endian machine 0xfeedcafe becomes
  // 0xfecaedfe, which lies in memory as fe ed ca fe.
  const std::uint32_t bigMagic =
      (magic >> 24) | ((magic >> 8) & 0xff00) | ((magic << 8) & 0xff0000) | (magic << 24);
  message.append(reinterpret_cast<const char *>(&bigMagic), sizeof bigMagic);
  // 8 bytes of tag, 4 of magic and the seven words put below: 8 + 4 + 28 = 40. The properties
  // start right after it.
  const std::uint32_t header = 40;
  put(header);
  // The offset of the properties. A shift of 8 makes it 48 while the length stays the same, so the
  // claimed range ends 8 bytes past the message.
  put(header + offsetShift);
  put(static_cast<std::uint32_t>(properties.size()));
  put(0);
  put(0);
  put(0);
  put(0);
  return message + properties;
}

// The `s` suffix keeps the NULs between the properties; without it the string would end after
// "ACTION=add".
const std::string kUsblpAdd =
    "ACTION=add\0DEVPATH=/devices/platform/dummy_hcd.0/usb1/1-1/1-1:1.0/usbmisc/lp0\0"
    "SUBSYSTEM=usbmisc\0MAJOR=180\0MINOR=0\0DEVNAME=usb/lp0\0SEQNUM=1234\0"s;

TEST(UeventTest, ParsesKernelAndUdevMessages) {
  // The event's views point into the message: it must outlive them.
  const std::string kernel =
      Kernel("add@/devices/platform/dummy_hcd.0/usb1/1-1/1-1:1.0/usbmisc/lp0", kUsblpAdd);
  Uevent event;
  ASSERT_TRUE(ParseUevent(kernel, event));
  EXPECT_EQ(event.action, "add");
  EXPECT_EQ(event.subsystem, "usbmisc");
  EXPECT_EQ(event.devname, "usb/lp0");
  EXPECT_EQ(event.devpath, "/devices/platform/dummy_hcd.0/usb1/1-1/1-1:1.0/usbmisc/lp0");
  EXPECT_TRUE(ConcernsPrinters(event));

  const std::string udev = Udev(kUsblpAdd);
  ASSERT_TRUE(ParseUevent(udev, event));
  EXPECT_EQ(event.action, "add");
  EXPECT_EQ(event.devname, "usb/lp0");

  // Each message lacks one thing the parser relies on. The cut one ends at byte 20, inside the
  // 40-byte header, so the offset and length must not be read from it before the size is checked.
  const struct {
    const char *label;
    std::string message;
  } broken[] = {
      {"empty", ""},
      {"no summary", "ACTION=add\0SUBSYSTEM=usb\0"s},
      {"summary only", "add@/devices/x"},
      {"no subsystem", Kernel("add@/devices/x", "ACTION=add\0DEVPATH=/devices/x\0"s)},
      {"udev, wrong magic", Udev(kUsblpAdd, 0xcafefeed)},
      {"udev, properties past the end", Udev(kUsblpAdd, 0xfeedcafe, 8)},
      {"udev, header cut", Udev(kUsblpAdd).substr(0, 20)},
  };
  for (const auto &b : broken) {
    SCOPED_TRACE(b.label);
    // `event` still holds the values of the last good message, so only the result says whether it
    // may be used.
    EXPECT_FALSE(ParseUevent(b.message, event));
  }
}

// For usbmisc the name decides, lp3 but not hiddev0, taken from the path where a remove has no
// DEVNAME. For USB it takes an interface of class 7, the printer class; a whole device does not
// count. A bind counts unless the driver is usbfs, and an unbind does not: if the module's own
// probe raised events that count, each discovery would set off the next.
TEST(UeventTest, PicksTheEventsThatConcernPrinters) {
  const struct {
    std::string properties;
    bool printers;
  } cases[] = {
      {kUsblpAdd, true},
      {"ACTION=remove\0DEVPATH=/devices/x/usbmisc/lp3\0SUBSYSTEM=usbmisc\0"s, true},
      {"ACTION=add\0DEVPATH=/devices/x/usbmisc/hiddev0\0SUBSYSTEM=usbmisc\0"
       "DEVNAME=usb/hiddev0\0"s,
       false},
      {"ACTION=bind\0DEVPATH=/devices/x/1-1:1.0\0SUBSYSTEM=usb\0DEVTYPE=usb_interface\0"
       "INTERFACE=7/1/2\0"s,
       true},
      {"ACTION=bind\0DEVPATH=/devices/x/1-1:1.0\0SUBSYSTEM=usb\0DEVTYPE=usb_interface\0"
       "INTERFACE=7/1/2\0DRIVER=usblp\0"s,
       true},
      // A program (the module's own USB probe among them) claiming and releasing it.
      {"ACTION=bind\0DEVPATH=/devices/x/1-1:1.0\0SUBSYSTEM=usb\0DEVTYPE=usb_interface\0"
       "INTERFACE=7/1/2\0DRIVER=usbfs\0"s,
       false},
      {"ACTION=unbind\0DEVPATH=/devices/x/1-1:1.0\0SUBSYSTEM=usb\0DEVTYPE=usb_interface\0"
       "INTERFACE=7/1/2\0"s,
       false},
      {"ACTION=remove\0DEVPATH=/devices/x/1-1:1.0\0SUBSYSTEM=usb\0DEVTYPE=usb_interface\0"
       "INTERFACE=7/1/1\0"s,
       true},
      {"ACTION=add\0DEVPATH=/devices/x/1-2:1.0\0SUBSYSTEM=usb\0DEVTYPE=usb_interface\0"
       "INTERFACE=3/1/1\0"s,
       false},  // a keyboard
      {"ACTION=add\0DEVPATH=/devices/x/1-1\0SUBSYSTEM=usb\0DEVTYPE=usb_device\0"s, false},
      {"ACTION=add\0DEVPATH=/devices/pnp0/00:03/printer/lp0\0SUBSYSTEM=printer\0"
       "DEVNAME=lp0\0"s,
       true},
      {"ACTION=add\0DEVPATH=/devices/parport0\0SUBSYSTEM=parport\0"s, true},
      {"ACTION=add\0DEVPATH=/devices/virtual/net/eth0\0SUBSYSTEM=net\0"s, false},
  };
  for (const auto &c : cases) {
    // The first 60 characters reach into the device path, enough to tell most rows apart.
    SCOPED_TRACE(c.properties.substr(0, 60));
    // All rows share one summary that fits none of them, so the action and path that decide must
    // come from the properties.
    const std::string message = Kernel("x@/devices/x", c.properties);
    Uevent event;
    ASSERT_TRUE(ParseUevent(message, event));
    EXPECT_EQ(ConcernsPrinters(event), c.printers);
  }
}

}  // namespace
}  // namespace tandril::host
