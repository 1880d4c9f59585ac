// Who holds a USB printer interface, from fake sysfs and procfs trees: the kernel driver
// bound to it, and for usbfs the programs with the device's node open.
#include <gtest/gtest.h>

#include <string>

#include "posix/fake_sysfs.h"
#include "usb/usb_holder.h"

namespace tandril::posix {
namespace {

using posixtest::FakeSysfs;

// Serves only as text to match against the links under each process's fd folder; no such device
// has to exist.
constexpr const char *kNode = "/dev/bus/usb/001/004";

struct Tree {
  FakeSysfs fs;
  std::string sys() const { return std::string(fs.root()) + "/sys"; }
  std::string proc() const { return std::string(fs.root()) + "/proc"; }
  // The driver's name is the last part of the link's target.
  void Bound(const std::string &interface, const std::string &driver) const {
    fs.Link("sys/bus/usb/devices/" + interface + "/driver", "../../../bus/usb/drivers/" + driver);
  }
  // Descriptor 3 is a link to the path the process has open, as procfs shows it, and comm ends in
  // a newline that must not reach the description.
  void Process(int pid, const std::string &comm, const std::string &fd3) const {
    const std::string dir = "proc/" + std::to_string(pid);
    fs.File(dir + "/comm", comm + "\n");
    fs.Folder(dir + "/fd");
    // create_symlink makes no parent folders, so the fd folder has to come first. The target may
    // dangle.
    std::filesystem::create_symlink(fd3, std::string(fs.root()) + "/" + dir + "/fd/3");
  }
};

TEST(UsbHolder, KernelDriverIsNamed) {
  Tree tree;
  tree.Bound("1-1.4:1.0", "usbhid");
  // Device 1-1.4, configuration 1 and interface 0 together give the folder name 1-1.4:1.0 that was
  // bound above.
  const UsbHolder holder = FindUsbHolder(tree.sys(), tree.proc(), "1-1.4", 1, 0, kNode, 1);
  EXPECT_EQ(holder.driver, "usbhid");
  EXPECT_TRUE(holder.programs.empty());
  EXPECT_EQ(DescribeUsbHolder(holder), "held by the kernel driver usbhid");
}

// Of the four numbered processes only 812 and 77 count: 900 has another file open, and 901 is the
// pid passed in as our own.
TEST(UsbHolder, UsbfsClaimNamesTheProgramsWithTheNodeOpenButNotUs) {
  Tree tree;
  tree.Bound("1-1.4:1.1", "usbfs");
  tree.Bound("1-1.4:1.0", "usblp");  // the other interface: not asked about
  tree.Process(812, "ippdaemon", kNode);
  tree.Process(900, "editor", "/home/x/file");
  tree.Process(901, "tandril", kNode);  // ourselves
  // The escape byte must come out as a question mark, so that a program's name cannot send control
  // sequences to a terminal.
  tree.Process(77, "bad\x1b[2Jname", kNode);
  // An entry whose name is not a pid, and which has no fd folder, must be passed over.
  tree.fs.File("proc/self/comm", "x\n");
  const UsbHolder holder = FindUsbHolder(tree.sys(), tree.proc(), "1-1.4", 1, 1, kNode, 901);
  EXPECT_EQ(holder.driver, "usbfs");
  ASSERT_EQ(holder.programs.size(), 2u);
  const std::string text = DescribeUsbHolder(holder);
  EXPECT_NE(text.find("claimed by another program ("), std::string::npos) << text;
  EXPECT_NE(text.find("ippdaemon, pid 812"), std::string::npos) << text;
  EXPECT_NE(text.find("bad?[2Jname, pid 77"), std::string::npos) << text;
  EXPECT_EQ(text.find("901"), std::string::npos) << text;
}

TEST(UsbHolder, NothingKnownStillSaysClaimed) {
  Tree tree;
  // With no driver link and no processes, the description drops the bracketed list instead of
  // failing.
  const UsbHolder holder = FindUsbHolder(tree.sys(), tree.proc(), "2-1", 1, 0, kNode, 1);
  EXPECT_TRUE(holder.driver.empty());
  EXPECT_EQ(DescribeUsbHolder(holder), "claimed by another program");
}

}  // namespace
}  // namespace tandril::posix
