// The fixture of tests that start from a mounted tandril-vprinter: the mount, and an
// environment of the test's own whose registry switches this module's enumeration on (the
// TZN one off) and maps the three ports to the mount's devices.
#pragma once

#include <gtest/gtest.h>

#include "support/vprinter_mount.h"

namespace tandril::testsupport {

class PrinterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(printer.ok()) << printer.error();
    env.WriteRegistry(true, false, &printer);
  }
  VPrinterMount printer;
  TestEnvironment env;
};

}  // namespace tandril::testsupport
