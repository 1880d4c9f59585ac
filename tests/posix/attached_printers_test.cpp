// Ports named by their printers, resolved against fake kernel trees: usblp's devices with
// the ieee1284_id attribute, lp's with their parport's autoprobe fields.
#include <gtest/gtest.h>

#include <string>
#include <vector>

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
  KernelRoots roots() const {
    const std::string root = tree_.root();
    return {root + "/sys", root + "/proc", root + "/dev"};
  }
  std::string Node(const std::string &name) const {
    return std::string(tree_.root()) + "/dev/" + name;
  }

  // A usblp device lpN on the USB device at `usbPath`, as usblp and the USB core lay it out.
  void UsbPrinter(int lp, const std::string &usbPath, const std::string &deviceId) const {
    const std::string bus = usbPath.substr(0, usbPath.find('-'));
    const std::string interface =
        "sys/devices/pci0000:00/0000:00:1d.0/usb" + bus + "/" + usbPath + "/" + usbPath + ":1.0";
    const std::string name = "lp" + std::to_string(lp);
    tree_.File(interface + "/ieee1284_id", deviceId + "\n");
    tree_.File(interface + "/usbmisc/" + name + "/uevent",
               "MAJOR=180\nMINOR=" + std::to_string(lp) + "\nDEVNAME=usb/" + name + "\n");
    tree_.Link("sys/class/usbmisc/" + name, "../../" + interface.substr(4) + "/usbmisc/" + name);
    tree_.Link(interface + "/usbmisc/" + name + "/device", "../..");
  }
  void Unplug(int lp) const { tree_.Remove("sys/class/usbmisc/lp" + std::to_string(lp)); }
  void ClearUsb() const {
    tree_.Remove("sys/class/usbmisc");
    tree_.Remove("sys/devices/pci0000:00");
  }

  // An lp device lpN on parportP whose printer answered the kernel's probe with these fields.
  void ParallelPrinter(int lp, int parport, const std::string &autoprobe) const {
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
  tree.Raw("sys/class/usbmisc/lp2/uevent", "DEVNAME=../etc/passwd\n");

  const std::vector<AttachedPrinter> printers = ListAttachedPrinters(tree.roots());
  ASSERT_EQ(printers.size(), 5u);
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
  EXPECT_TRUE(ListAttachedPrinters({"/nonexistent-sys", "/nonexistent-proc", "/dev"}).empty());
}

TEST(AttachedPrintersTest, AnIdentityResolvesToOneNodeNoneOrFailsNamingEveryMatch) {
  KernelTree tree;
  tree.UsbPrinter(0, "1-1", "MFG:ZQ;MDL:ZQ Marlin;SN:A1;");
  tree.UsbPrinter(1, "2-1", "MFG:ZQ;MDL:ZQ Marlin;SERN:B2;");
  tree.ParallelPrinter(0, 1, "MODEL:Brevant 7A\nMANUFACTURER:ZQ\n");
  struct Case {
    std::string value;
    PortPathStatus status;
    PortPathOrigin origin;
    std::string path;
    std::vector<std::string> matches;
  };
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
    const PortPath port = PortPathIn(RegistryFile::kRead, Ports(c.value), 0, tree.roots());
    EXPECT_EQ(port.status, c.status);
    EXPECT_EQ(port.origin, c.origin);
    EXPECT_EQ(port.path, c.path);
    EXPECT_EQ(port.matches, c.matches);
    if (c.origin != PortPathOrigin::kRegistry) {
      EXPECT_EQ(port.identity, c.value);
    }
  }
}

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

  tree.Unplug(0);
  EXPECT_EQ(PortPathIn(RegistryFile::kRead, text, 0, tree.roots()).status,
            PortPathStatus::kNoMatch);
}

}  // namespace
}  // namespace tandril::posix
