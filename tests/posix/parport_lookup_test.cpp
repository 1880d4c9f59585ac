// Which parport an lp device is on, read from fake sysfs trees laid out as kernels show them.
#include <errno.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "device/parport_probe.h"
#include "ports/errno_map.h"
#include "posix/fake_sysfs.h"

namespace tandril::posix {
namespace {

using posixtest::FakeSysfs;

// The layout of Debian 12's kernel with parport_pc on a PnP port: /sys/class/printer/lp0
// lies under the PnP device, with no parportN in its path, and the parport bus lists lp.0
// under parport0.
void Bookworm(const FakeSysfs &sys, int parport, unsigned lp) {
  const std::string port = "parport" + std::to_string(parport);
  const std::string lpName = "lp" + std::to_string(lp);
  sys.Folder("devices/pnp0/00:03/printer/" + lpName);
  sys.Link("dev/char/6:" + std::to_string(lp), "../../devices/pnp0/00:03/printer/" + lpName);
  sys.Folder("devices/" + port + "/lp." + std::to_string(lp));
  sys.Link("bus/parport/devices/" + port, "../../../devices/" + port);
}

TEST(ParportLookupTest, FindsThePortOnTheParportBus) {
  FakeSysfs sys;
  Bookworm(sys, 0, 0);
  EXPECT_EQ(ParportForLp(sys.root(), 0), 0);

  // lp numbers need not follow parport numbers: the bus entry decides, not the minor.
  FakeSysfs shifted;
  Bookworm(shifted, 2, 0);
  Bookworm(shifted, 0, 1);
  shifted.Folder("devices/parport1");  // a port lp did not take
  shifted.Link("bus/parport/devices/parport1", "../../../devices/parport1");
  EXPECT_EQ(ParportForLp(shifted.root(), 0), 2);
  EXPECT_EQ(ParportForLp(shifted.root(), 1), 0);
}

TEST(ParportLookupTest, OtherEntriesOnTheBusAreNotPorts) {
  FakeSysfs sys;
  // Devices attached to a port are listed on the bus beside the ports themselves.
  sys.Folder("devices/parport0/lp.0");
  sys.Link("bus/parport/devices/lp.0", "../../../devices/parport0/lp.0");
  sys.Folder("devices/parportx/lp.0");
  sys.Link("bus/parport/devices/parportx", "../../../devices/parportx");
  sys.Folder("devices/parport3");
  sys.Link("bus/parport/devices/parport3", "../../../devices/parport3");
  // None of them holds an lp.1: the minor is the guess that is left.
  EXPECT_EQ(ParportForLp(sys.root(), 1), 1);
}

TEST(ParportLookupTest, FallsBackToTheDevicePathThenTheMinor) {
  FakeSysfs older;  // lpN under its parport in the device tree, no parport bus
  older.Folder("devices/pnp0/00:05/parport3/lp1");
  older.Link("dev/char/6:1", "../../devices/pnp0/00:05/parport3/lp1");
  EXPECT_EQ(ParportForLp(older.root(), 1), 3);

  FakeSysfs bare;  // nothing to go by
  bare.Folder("devices/virtual/printer/lp2");
  bare.Link("dev/char/6:2", "../../devices/virtual/printer/lp2");
  EXPECT_EQ(ParportForLp(bare.root(), 2), 2);

  EXPECT_EQ(ParportForLp("/nonexistent-sysfs-root", 1), 1);
}

TEST(ParportLookupTest, RefusedReverseNegotiationIsSilenceNotFailure) {
  const std::vector<std::pair<int, IoErrno>> cases = {
      {EIO, IoErrno::kSilent},   // the peripheral did not take up nibble mode
      {EAGAIN, IoErrno::kWait},  // negotiated, nothing to read yet
      {EINTR, IoErrno::kRetry},   {ENODEV, IoErrno::kFailed},  // the port itself is gone
      {EFAULT, IoErrno::kFailed},
  };
  for (const auto &[err, expected] : cases) {
    EXPECT_EQ(LpReadFailure(err), expected) << "errno " << err;
  }
  // Everywhere else EIO is the device failing.
  EXPECT_EQ(TransferFailure(EIO), IoErrno::kFailed);
}

}  // namespace
}  // namespace tandril::posix
