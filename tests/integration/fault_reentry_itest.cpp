// A host whose enumeration callback enumerates again, through the real module and the real
// database. The database's list lives only until its next DBGetList, and the nested calls
// rebuild it (larger, once they have registered another printer) while the outer call is
// still reporting from it: the outer call must neither read the old list nor lose a report.
#include <gtest/gtest.h>

#include <string>

#include "fault_module.h"

namespace tandril::faulttest {
namespace {

const Module *g_module = nullptr;
std::vector<PeripheralId> g_outer;
std::string g_nested;

// Reports from the outer enumeration; the first one rescans (registering the printer that
// has appeared since) and then takes the database path again.
int32_t Reenter(PeripheralId id) {
  g_outer.push_back(id);
  if (g_outer.size() == 1) {
    g_nested += std::to_string(g_module->Enumerate(nullptr, 1).size());
    g_nested += " " + std::to_string(g_module->Enumerate(nullptr, 0).size());
  }
  return 1;
}

using ReentryTest = FaultTest;

TEST_F(ReentryTest, ACallbackThatEnumeratesAgainDoesNotPullTheListAway) {
  ASSERT_TRUE(OnePlainPrinter(printer));
  Child child([&](int toParent) {
    Module module;
    if (!module.Load()) {
      return 2;
    }
    g_module = &module;
    if (module.Enumerate().size() != 1) {
      return 3;
    }
    // Another printer, found by the nested rescan only.
    if (!printer.SetDeviceId(1, "MFG:Other;MDL:Plain Two;CMD:PJL;")) {
      return 4;
    }
    (void)module.enumPeripherals(&Reenter, "Tandril", nullptr, 0);
    Tell(toParent, "outer " + std::to_string(g_outer.size()) + " first " +
                       std::to_string(g_outer.empty() ? 0 : g_outer[0]) + " nested " + g_nested);
    Tell(toParent, "entries " + std::to_string(module.Entries().size()));
    return Leaked() ? 9 : 0;
  });
  ASSERT_TRUE(child.started());
  // The outer call reports what the database held when it began: the one printer.
  EXPECT_EQ(child.Hear(), "outer 1 first 1 nested 2 2");
  EXPECT_EQ(child.Hear(), "entries 2");
  EXPECT_EQ(child.Wait(), 0) << "the outer enumeration read freed memory or crashed";
}

}  // namespace
}  // namespace tandril::faulttest
