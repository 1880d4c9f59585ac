// The fixture of tests that drive the real module against tandril-vprinter: the mount, a
// test environment of its own, the module, and what an enumeration reports.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "common/enumeration.h"
#include "module_under_test.h"
#include "support/vprinter_mount.h"

namespace tandril::testsupport {

class ModuleITest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(printer.ok()) << printer.error();
    ASSERT_TRUE(module.ok()) << module.error();
  }

  // Enumerates with `filter` and `rescan`; the identifiers the callback saw, in order.
  std::vector<PeripheralId> Enumerate(const char *filter, uint32_t rescan) {
    host::Enumeration enumeration = host::CollectPeripherals(module, filter, rescan);
    EXPECT_EQ(enumeration.result, TRX_OK);
    return std::move(enumeration.ids);
  }

  // Handles open on the device now.
  int OpenCount(int index) const { return std::atoi(printer.ReadCtl(index, "open").c_str()); }

  VPrinterMount printer;
  TestEnvironment env;  // before the module: it names the table the module attaches
  ModuleUnderTest module;
};

}  // namespace tandril::testsupport
