// Ports named by their printers, resolved against fake kernel trees: usblp's devices with
// the ieee1284_id attribute, lp's with their parport's autoprobe fields.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fakes/fake_libusb.h"
#include "ports/attached_printers.h"
#include "ports/port_map.h"
#include "posix/fake_sysfs.h"
#include "posix/posix_test_env.h"

namespace tandril::posix {
namespace {

using posixtest::FakeSysfs;

// sys/, proc/ and dev/ of one fake tree.
class KernelTree {
 public:
  // All three roots hang under one fake tree, so the relative links between sys/class, sys/bus and
  // sys/devices resolve inside it.
  KernelRoots roots() const {
    const std::string root = tree_.root();
    return {root + "/sys", root + "/proc", root + "/dev"};
  }
  // Only builds the name. UsbPrinter and ParallelPrinter put nothing under dev/, so a node is
  // expected from what sys/ says, not because a file exists there.
  std::string Node(const std::string &name) const {
    return std::string(tree_.root()) + "/dev/" + name;
  }

  // A usblp device lpN on the USB device at `usbPath`, as usblp and the USB core lay it out.
  void UsbPrinter(int lp, const std::string &usbPath, const std::string &deviceId) const {
    // The bus is the text before the dash: "2-1.3" gives "2", and the interface folder becomes
    // .../usb2/2-1.3/2-1.3:1.0.
    const std::string bus = usbPath.substr(0, usbPath.find('-'));
    const std::string interface =
        "sys/devices/pci0000:00/0000:00:1d.0/usb" + bus + "/" + usbPath + "/" + usbPath + ":1.0";
    const std::string name = "lp" + std::to_string(lp);
    // The attribute ends in a newline, which the expected device IDs do not have: a reader has to
    // strip it.
    tree_.File(interface + "/ieee1284_id", deviceId + "\n");
    tree_.File(interface + "/usbmisc/" + name + "/uevent",
               "MAJOR=180\nMINOR=" + std::to_string(lp) + "\nDEVNAME=usb/" + name + "\n");
    // substr(4) drops the leading "sys/", because the link lies in sys/class/usbmisc and its
    // "../../" already leads back to sys.
    tree_.Link("sys/class/usbmisc/" + name, "../../" + interface.substr(4) + "/usbmisc/" + name);
    // From the lpN folder "../.." is the interface folder, so ieee1284_id is reached as
    // device/ieee1284_id, and the folder above it carries the USB path.
    tree_.Link(interface + "/usbmisc/" + name + "/device", "../..");
  }
  // Takes away the class link alone. The device's folder and its ieee1284_id stay, so a lookup
  // that walked sys/devices would still find the printer.
  void Unplug(int lp) const { tree_.Remove("sys/class/usbmisc/lp" + std::to_string(lp)); }
  // Class links and device folders go together, so that the same lp numbers can be laid out again
  // on other USB paths. Parallel printers, under pnp0 and parportP, are kept.
  void ClearUsb() const {
    tree_.Remove("sys/class/usbmisc");
    tree_.Remove("sys/devices/pci0000:00");
  }

  // An lp device lpN on parportP whose printer answered the kernel's probe with these fields.
  void ParallelPrinter(int lp, int parport, const std::string &autoprobe) const {
    // The two numbers are independent: ParallelPrinter(0, 1) is lp0 on parport1. The uevent does
    // not mention the port; only the lp.N folder made below in the port's device folder ties the
    // two together.
    const std::string name = "lp" + std::to_string(lp);
    const std::string port = "parport" + std::to_string(parport);
    tree_.File("sys/devices/pnp0/00:0" + std::to_string(lp) + "/printer/" + name + "/uevent",
               "MAJOR=6\nMINOR=" + std::to_string(lp) + "\nDEVNAME=" + name + "\n");
    tree_.Link("sys/class/printer/" + name,
               "../../devices/pnp0/00:0" + std::to_string(lp) + "/printer/" + name);
    tree_.Folder("sys/devices/" + port + "/lp." + std::to_string(lp));
    tree_.Link("sys/bus/parport/devices/" + port, "../../../devices/" + port);
    tree_.File("proc/sys/dev/parport/" + port + "/autoprobe", autoprobe);
  }

  void Raw(const std::string &path, const std::string &content) const { tree_.File(path, content); }
  void RawLink(const std::string &path, const std::string &target) const {
    tree_.Link(path, target);
  }

 private:
  FakeSysfs tree_;
};

// The value goes into the text unescaped, so it must hold no quote or backslash.
std::string Ports(const std::string &lpt1) {
  return "[HKEY_LOCAL_MACHINE\\Software\\Tandril\\Ports]\n\"LPT1\"=\"" + lpt1 + "\"\n";
}

TEST(AttachedPrintersTest, ListsUsbAndParallelPrintersFromTheTreesAlone) {
  KernelTree tree;
  tree.UsbPrinter(0, "1-1", "MFG:ZQ;MDL:ZQ Marlin;SN:A1;");
  tree.UsbPrinter(1, "2-1.3", "MFG:ZQ;MDL:ZQ Marlin;SN:B2;");
  tree.ParallelPrinter(0, 1, "MODEL:Brevant 7A\nMANUFACTURER:ZQ\n");
  tree.ParallelPrinter(1, 0, "");  // nothing answered there
  // Other devices of the class, and an lp device that names a node outside /dev.
  tree.Raw("sys/class/usbmisc/hiddev0/uevent", "DEVNAME=usb/hiddev0\n");
  // This entry has neither a device link nor an ID. It is still expected in the list, as usb/lp2
  // with empty fields, so its node does not follow the DEVNAME given here.
  tree.Raw("sys/class/usbmisc/lp2/uevent", "DEVNAME=../etc/passwd\n");

  const std::vector<AttachedPrinter> printers = ListAttachedPrinters(tree.roots());
  // Two parallel and three USB entries; hiddev0 is left out. The assertion also keeps the loop
  // below inside expected[].
  ASSERT_EQ(printers.size(), 5u);
  // Compared index by index, so the order counts: parallel nodes before USB ones. The autoprobe
  // lines come back as one string, each newline turned into a semicolon, and an unanswered probe
  // leaves the ID empty.
  const struct {
    std::string node, deviceId, usbPath;
  } expected[] = {
      {tree.Node("lp0"), "MODEL:Brevant 7A;MANUFACTURER:ZQ;", ""},
      {tree.Node("lp1"), "", ""},
      {tree.Node("usb/lp0"), "MFG:ZQ;MDL:ZQ Marlin;SN:A1;", "1-1"},
      {tree.Node("usb/lp1"), "MFG:ZQ;MDL:ZQ Marlin;SN:B2;", "2-1.3"},
      {tree.Node("usb/lp2"), "", ""},
  };
  for (std::size_t i = 0; i < printers.size(); ++i) {
    SCOPED_TRACE(expected[i].node);
    EXPECT_EQ(printers[i].node, expected[i].node);
    EXPECT_EQ(printers[i].deviceId, expected[i].deviceId);
    EXPECT_EQ(printers[i].usbPath, expected[i].usbPath);
  }
  // Missing sys and proc trees give an empty list, not a failure, and nodes in the real /dev do
  // not count by themselves.
  EXPECT_TRUE(ListAttachedPrinters({"/nonexistent-sys", "/nonexistent-proc", "/dev"}).empty());
}

TEST(AttachedPrintersTest, AnIdentityResolvesToOneNodeNoneOrFailsNamingEveryMatch) {
  KernelTree tree;
  tree.UsbPrinter(0, "1-1", "MFG:ZQ;MDL:ZQ Marlin;SN:A1;");
  // SERN instead of SN, since the case "printer:SN:b2" must still find this printer: neither the
  // key's spelling nor the letter case may matter. MODEL and MANUFACTURER below match MDL and MFG
  // likewise.
  tree.UsbPrinter(1, "2-1", "MFG:ZQ;MDL:ZQ Marlin;SERN:B2;");
  tree.ParallelPrinter(0, 1, "MODEL:Brevant 7A\nMANUFACTURER:ZQ\n");
  // A path is expected only with kOk, and matches only with kAmbiguous, where they name every
  // candidate in listing order.
  struct Case {
    std::string value;
    PortPathStatus status;
    PortPathOrigin origin;
    std::string path;
    std::vector<std::string> matches;
  };
  // Several terms must hold for one and the same printer: "SN:A1;USB:2-1" matches nothing, because
  // A1 sits at 1-1 and 2-1 holds B2.
  const Case cases[] = {
      {"printer:SN:A1", PortPathStatus::kOk, PortPathOrigin::kIdentity, tree.Node("usb/lp0"), {}},
      {"printer:SN:b2", PortPathStatus::kOk, PortPathOrigin::kIdentity, tree.Node("usb/lp1"), {}},
      {"printer:USB:2-1", PortPathStatus::kOk, PortPathOrigin::kIdentity, tree.Node("usb/lp1"), {}},
      {"printer:MDL:Brevant 7A",
       PortPathStatus::kOk,
       PortPathOrigin::kIdentity,
       tree.Node("lp0"),
       {}},
      {"printer:MFG:ZQ",
       PortPathStatus::kAmbiguous,
       PortPathOrigin::kIdentity,
       "",
       {tree.Node("lp0"), tree.Node("usb/lp0"), tree.Node("usb/lp1")}},
      {"printer:MDL:ZQ Marlin",
       PortPathStatus::kAmbiguous,
       PortPathOrigin::kIdentity,
       "",
       {tree.Node("usb/lp0"), tree.Node("usb/lp1")}},
      {"printer:SN:C3", PortPathStatus::kNoMatch, PortPathOrigin::kIdentity, "", {}},
      {"printer:SN:A1;USB:2-1", PortPathStatus::kNoMatch, PortPathOrigin::kIdentity, "", {}},
      {"printer:SN:", PortPathStatus::kInvalid, PortPathOrigin::kBadIdentity, "", {}},
      // A path stays a path, whatever is attached.
      {"/dev/usb/lp7", PortPathStatus::kOk, PortPathOrigin::kRegistry, "/dev/usb/lp7", {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.value);
    // Index 0 is LPT1, the one port that Ports() writes.
    const PortPath port = PortPathIn(RegistryFile::kRead, Ports(c.value), 0, tree.roots());
    EXPECT_EQ(port.status, c.status);
    EXPECT_EQ(port.origin, c.origin);
    EXPECT_EQ(port.path, c.path);
    EXPECT_EQ(port.matches, c.matches);
    // The identity is kept whole, with its "printer:" prefix, even when it is invalid or matches
    // nothing.
    if (c.origin != PortPathOrigin::kRegistry) {
      EXPECT_EQ(port.identity, c.value);
    }
  }
}

// The registry text stays the same throughout while the tree changes, so each call has to look at
// the tree anew.
TEST(AttachedPrintersTest, APortNamedBySerialFollowsItsPrinterAcrossPlugOrders) {
  KernelTree tree;
  const std::string text = Ports("printer:SN:B2");
  tree.UsbPrinter(0, "1-1", "MFG:ZQ;SN:A1;");
  tree.UsbPrinter(1, "2-1", "MFG:ZQ;SN:B2;");
  EXPECT_EQ(PortPathIn(RegistryFile::kRead, text, 0, tree.roots()).path, tree.Node("usb/lp1"));

  tree.ClearUsb();  // both unplugged, then plugged in the other order
  tree.UsbPrinter(0, "2-1", "MFG:ZQ;SN:B2;");
  tree.UsbPrinter(1, "1-1", "MFG:ZQ;SN:A1;");
  EXPECT_EQ(PortPathIn(RegistryFile::kRead, text, 0, tree.roots()).path, tree.Node("usb/lp0"));

  // The printer with serial A1 is still attached as lp1, but the port must not fall back on it.
  tree.Unplug(0);
  EXPECT_EQ(PortPathIn(RegistryFile::kRead, text, 0, tree.roots()).status,
            PortPathStatus::kNoMatch);
}

}  // namespace
}  // namespace tandril::posix

namespace tandril::posix {
namespace {

// A USB printer no kernel driver holds, as libusb sees it (the fake), beside the trees.
struct UsbWithoutUsblp : ::testing::Test {
  void SetUp() override {
    fake::ResetUsb();
    printer = &fake::Usb().Add();
    printer->bus = 3;
    printer->ports = {1};
    printer->strings[3] = "LU0005";
    printer->onControl = [](const fake::ControlCall &call, std::span<std::uint8_t> data) {
      if (call.request != 0) {
        return int{LIBUSB_ERROR_PIPE};
      }
      const auto reply = fake::DeviceIdReply(kId, static_cast<std::uint16_t>(kId.size() + 2));
      std::copy(reply.begin(), reply.end(), data.begin());
      return static_cast<int>(reply.size());
    };
  }
  PortPath Resolve(const std::string &value) const {
    return PortPathIn(RegistryFile::kRead, Ports(value), 0, tree.roots(), &fake::FakeUsbCalls());
  }
  static inline const std::string kId = "MFG:ZQ;MDL:ZQ Heron;CMD:PJL;";
  KernelTree tree;
  fake::FakeUsbDevice *printer = nullptr;
};

TEST_F(UsbWithoutUsblp, IdentityTermsResolveToItsUsbPathAndTheLibusbDriver) {
  for (const char *value :
       {"printer:USBSN:lu0005", "printer:MDL:ZQ Heron", "printer:USB:3-1;MFG:ZQ"}) {
    SCOPED_TRACE(value);
    const PortPath port = Resolve(value);
    ASSERT_EQ(port.status, PortPathStatus::kOk);
    EXPECT_EQ(port.path, "usb:3-1");
    const auto *usb = std::get_if<ports::UsbTarget>(&port.target);
    ASSERT_NE(usb, nullptr);
    EXPECT_EQ(usb->usbPath, "3-1");
    EXPECT_EQ(usb->interfaceNumber, 0);
    EXPECT_EQ(DriverName(port.target), "libusb");
  }
  EXPECT_EQ(Resolve("printer:USBSN:LU0006").status, PortPathStatus::kNoMatch);
  EXPECT_EQ(Resolve("printer:SN:LU0005").status, PortPathStatus::kNoMatch);
  EXPECT_TRUE(printer->claims.empty());  // resolving takes no interface
}

TEST_F(UsbWithoutUsblp, ItAndAUsblpPrinterBothMatchingMakeThePortFail) {
  tree.UsbPrinter(0, "1-1", "MFG:ZQ;MDL:ZQ Marlin;");
  const PortPath port = Resolve("printer:MFG:ZQ");
  EXPECT_EQ(port.status, PortPathStatus::kAmbiguous);
  EXPECT_EQ(port.matches, (std::vector<std::string>{tree.Node("usb/lp0"), "usb:3-1"}));
  const PortPath usblp = Resolve("printer:MDL:ZQ Marlin");
  const auto *node = std::get_if<ports::NodeTarget>(&usblp.target);
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(node->path, tree.Node("usb/lp0"));
}

TEST_F(UsbWithoutUsblp, AnInterfaceAKernelDriverHoldsIsLeftToItsNode) {
  printer->kernelDriver[0] = true;
  EXPECT_EQ(Resolve("printer:USBSN:LU0005").status, PortPathStatus::kNoMatch);
  printer->kernelDriver[0] = false;
  printer->opens = printer->closes = 0;
  printer->interfaces = {{0, {{0, 7, 1, 4, {{0x01}, {0x82}}}}}};  // IPP over USB only
  EXPECT_EQ(Resolve("printer:USBSN:LU0005").status, PortPathStatus::kNoMatch);
  EXPECT_EQ(printer->opens, 0);
}

TEST(DriverNameTest, SaysWhichDriverReachesEachKindOfTarget) {
  const std::pair<ports::Target, std::string_view> cases[] = {
      {ports::NodeTarget{"/dev/usb/lp0"}, "usblp"},
      {ports::NodeTarget{"/dev/lp1"}, "lp"},
      {ports::NodeTarget{"/run/vp/lp0"}, "file"},
      {ports::UsbTarget{"3-1", 0}, "libusb"},
      {ports::SocketTarget{"printer.example", 9100, ""}, "socket"},
  };
  for (const auto &[target, name] : cases) {
    EXPECT_EQ(DriverName(target), name);
  }
}

}  // namespace
}  // namespace tandril::posix
