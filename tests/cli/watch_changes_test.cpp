// The lines tandril watch logs when the printers found differ from the last discovery.
#include "cli/watch_changes.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace tandril::cli {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

host::Peripheral P(PeripheralId id, const char *name, const char *port,
                   const char *type = "Tandril") {
  host::Peripheral p;
  p.id = id;
  p.name = name;
  p.port = port;
  p.type = type;
  return p;
}

TEST(WatchChangesTest, OneLinePerPrinterThatCameOrWent) {
  const std::vector<host::Peripheral> before = {P(3, "ZQ Marlin", "LPT1"), P(5, "Plain", "LPT2")};
  EXPECT_THAT(ChangeLines({}, before), ElementsAre("LPT1: ZQ Marlin attached (id 3, Tandril)",
                                                   "LPT2: Plain attached (id 5, Tandril)"));
  EXPECT_THAT(ChangeLines(before, {P(5, "Plain", "LPT2"), P(3, "ZQ Marlin", "LPT1")}), IsEmpty());
  EXPECT_THAT(ChangeLines(before, {}),
              ElementsAre("LPT1: ZQ Marlin detached (id 3)", "LPT2: Plain detached (id 5)"));
  // A printer replaced on a port: what went first; a printer moved to another port is both.
  EXPECT_THAT(ChangeLines(before, {P(7, "Osprey", "LPT1", "TZN"), P(5, "Plain", "LPT3")}),
              ElementsAre("LPT1: ZQ Marlin detached (id 3)", "LPT1: Osprey attached (id 7, TZN)",
                          "LPT2: Plain detached (id 5)", "LPT3: Plain attached (id 5, Tandril)"));
  // Texts from printers are escaped; an entry the database lost still shows.
  EXPECT_THAT(
      ChangeLines({}, {P(9, "Bad\nName", "LPT1"), P(4, "", "", "")}),
      ElementsAre("?: a printer attached (id 4)", "LPT1: Bad\\nName attached (id 9, Tandril)"));
}

}  // namespace
}  // namespace tandril::cli
