// Discovery through the real module, on the Linux platform, against tandril-vprinter: the
// switches from the registry file, the probe, the status request on the wire, the database.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "module_fixture.h"
#include "module_under_test.h"
#include "port/status_request.h"
#include "support/vprinter_mount.h"

namespace tandril::testsupport {
namespace {

using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using ::testing::SizeIs;

const std::string kRequest(kStatusRequest);

using DiscoveryITest = ModuleITest;

TEST_F(DiscoveryITest, ListedPrintersGetTheStatusRequestOncePerPort) {
  env.WriteRegistry(true, true, &printer);
  ASSERT_TRUE(printer.SetDeviceId(0, "MFG:ZQ;CMD:PJL,PCL;MDL:ZQ Marlin;CLS:PRINTER;"));
  ASSERT_TRUE(printer.SetDeviceId(1, "MFG:ZQ;CMD:PJL,PCL;MDL:ZQ Heron 2;CLS:PRINTER;"));
  ASSERT_TRUE(printer.SetDeviceId(2, "MFG:ZQ;COMMAND SET:PJL;MODEL:Brevant 7A;"));

  const std::vector<PeripheralId> first = Enumerate(nullptr, 0);
  ASSERT_THAT(first, SizeIs(3));
  EXPECT_EQ(printer.Received(0), kRequest);
  EXPECT_EQ(printer.Received(1), "");  // not a listed model
  EXPECT_EQ(printer.Received(2), kRequest);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(OpenCount(i), 0) << "probe left LPT" << i + 1 << " open";
  }

  // Probing again registers the same peripherals and sends nothing more.
  EXPECT_THAT(Enumerate(nullptr, 1), ElementsAreArray(first));
  EXPECT_EQ(printer.Received(0), kRequest);
  EXPECT_EQ(printer.Received(1), "");
  EXPECT_EQ(printer.Received(2), kRequest);

  // Without rescan the database answers, and no port is touched.
  ASSERT_TRUE(printer.SetPresent(0, false));
  EXPECT_THAT(Enumerate(nullptr, 0), ElementsAreArray(first));
  EXPECT_THAT(Enumerate("lpt3", 0), ElementsAreArray({first[2]}));
}

TEST_F(DiscoveryITest, TheSwitchesComeFromTheRegistryFile) {
  ASSERT_TRUE(printer.SetDeviceId(0, "MFG:ZQ;CMD:PJL;MDL:ZQ Marlin;"));
  ASSERT_TRUE(printer.SetDeviceId(1, "MFG:ZQ;CMD:PJL,TZN;MDL:ZQ Osprey;"));
  ASSERT_TRUE(printer.SetPresent(2, false));

  env.WriteRegistry(false, false, &printer);
  EXPECT_THAT(Enumerate(nullptr, 1), IsEmpty());
  EXPECT_EQ(printer.Received(0), "");

  // The file is read afresh at every enumeration.
  env.WriteRegistry(false, true, &printer);
  const std::vector<PeripheralId> tzn = Enumerate(nullptr, 1);
  EXPECT_THAT(tzn, SizeIs(1));
  EXPECT_EQ(printer.Received(0), "");
  EXPECT_EQ(printer.Received(1), "");  // registered as TZN: no request

  // A TZN entry is not this transport's on the database path.
  EXPECT_THAT(Enumerate(nullptr, 0), IsEmpty());

  env.WriteRegistry(true, false, &printer);
  EXPECT_THAT(Enumerate(nullptr, 1), SizeIs(2));
  EXPECT_EQ(printer.Received(0), kRequest);
  // Both languages with only the PJL switch on: a PJL printer, and a listed one.
  EXPECT_EQ(printer.Received(1), kRequest);
}

}  // namespace
}  // namespace tandril::testsupport
