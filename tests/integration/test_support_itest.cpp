// The integration test support itself: other tests trust it to clean up after them and to
// write settings the module reads as meant.
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "support/vprinter_mount.h"

namespace tandril::testsupport {
namespace {

// Checks that VPrinterMount and TestEnvironment clean up when they go out of scope and that what
// is written through them can be read back. The lifetime tests carry names, a pid or an open
// descriptor out of an inner scope and look at them once the destructors have run. The registry
// test writes a settings file through the environment and reads it with platform::ReadSettings.
bool Exists(const std::string &path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0;
}

TEST(VPrinterMountSupport, LeavesNothingBehindEvenWithTheDeviceInUse) {
  std::string dir;
  int pid = -1;
  int fd = -1;
  {
    VPrinterMount printer;
    ASSERT_TRUE(printer.ok()) << printer.error();
    dir = printer.dir();
    pid = printer.pid();
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(Exists(printer.CtlPath(2, "write_mode")));
    // Stays open past the scope on purpose, so the mount has to be taken down while its device is
    // in use.
    fd = open(printer.DevicePath(0).c_str(), O_RDWR | O_NONBLOCK);
    ASSERT_GE(fd, 0);
  }
  EXPECT_FALSE(Exists(dir)) << "the mount directory is still there";
  // Signal 0 delivers nothing and just asks whether the process exists. A zombie still counts as
  // existing, so the printer process must have been reaped as well as stopped.
  EXPECT_EQ(kill(pid, 0), -1) << "the printer process is still running";
  char byte = 0;
  EXPECT_EQ(write(fd, &byte, 1), -1) << "a handle outlived its printer";
  close(fd);
}

TEST(VPrinterMountSupport, ControlFilesRoundTrip) {
  VPrinterMount printer;
  ASSERT_TRUE(printer.ok()) << printer.error();
  // Holds a zero and a byte above 0x7f, which text handling could lose. The length 7 is given
  // because the literal would otherwise end at the zero.
  const std::string binary("MFG:\0\xff;", 7);
  ASSERT_TRUE(printer.SetDeviceId(1, binary));
  EXPECT_EQ(printer.ReadCtl(1, "device_id"), binary);
  ASSERT_TRUE(printer.SetDeviceId(1, ""));
  EXPECT_EQ(printer.ReadCtl(1, "device_id"), "");
  EXPECT_FALSE(printer.WriteCtl(1, "open", "1")) << "a read-only file took a write";
  EXPECT_FALSE(printer.WriteCtl(1, "no_such_file", "1"));
  // A missing file reads as empty text, just like an empty one; the refused write above is what
  // tells them apart.
  EXPECT_EQ(printer.ReadCtl(1, "no_such_file"), "");
}

TEST(TestEnvironmentSupport, OwnFilesAndNamesForItsLifetime) {
  std::string dir;
  std::string shm;
  {
    TestEnvironment env;
    dir = env.dir();
    shm = env.shmName();
    ASSERT_TRUE(Exists(dir));
    EXPECT_EQ(std::string(std::getenv("TANDRIL_REGISTRY")), env.registryPath());
    EXPECT_EQ(std::string(std::getenv("TANDRIL_DB")), env.dbPath());
    EXPECT_EQ(std::string(std::getenv("TANDRIL_SHM_NAME")), shm);
    EXPECT_EQ(shm.rfind("/tandril-test-", 0), 0u);
    TestEnvironment other;
    EXPECT_NE(other.shmName(), shm) << "two environments share a table";
    // Nothing here loads the module, so the test creates the object itself. Otherwise the check
    // below would pass with nothing to remove.
    const int made = shm_open(shm.c_str(), O_CREAT | O_RDWR, 0600);
    ASSERT_GE(made, 0);
    close(made);
  }
  EXPECT_FALSE(Exists(dir));
  // Opened without O_CREAT, so success would mean the old object is still there.
  EXPECT_EQ(shm_open(shm.c_str(), O_RDWR, 0), -1) << "the shared-memory object was left";
  EXPECT_EQ(std::getenv("TANDRIL_SHM_NAME"), nullptr);
}

// What the module reads from the written file: the two switches as 4-byte values of 1, or
// absent.
TEST(TestEnvironmentSupport, RegistrySwitchesReadAsWritten) {
  const platform::SettingQuery queries[] = {
      {"Software\\Veltrane\\ZQ Kestrune\\Applet Manager\\Applets\\Transport\\Tandril", "Enumerate"},
      {"Software\\Veltrane\\ZQ Kestrune\\Applet Manager\\Applets\\Transport\\TZN", "Enumerate"},
  };
  TestEnvironment env;
  for (const bool pjl : {false, true}) {
    for (const bool tzn : {false, true}) {
      // The same environment writes all four combinations in turn, so a switch that is off must
      // also lose its earlier value: tzn is 1 in the second round and absent in the third.
      env.WriteRegistry(pjl, tzn, nullptr);
      platform::SettingData out[2];
      platform::ReadSettings(queries, out);
      const bool on[] = {pjl, tzn};
      for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(out[i].found, on[i]) << pjl << tzn << i;
        if (on[i]) {
          EXPECT_EQ(out[i].size, 4u);
          EXPECT_EQ(out[i].head, (std::array<std::uint8_t, 4>{1, 0, 0, 0}));
        }
      }
    }
  }
}

}  // namespace
}  // namespace tandril::testsupport
