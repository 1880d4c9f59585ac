// Collecting an enumeration's reports through the host library, against a stand-in for the
// module's enumeration call.
#include "common/enumeration.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace tandril::host {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

Module g_module;
std::vector<PeripheralId> g_nested;
std::vector<int32_t> g_answers;  // what the callback returned, report by report

// Reports 3, 1, 2 (each only while the callback says go on); a rescan of "nest" enumerates
// again from inside the first report, as a host's callback may.
uint32_t FakeEnumerate(EnumCallback callback, const char *transport, const char *filter,
                       uint32_t rescan) {
  if (std::strcmp(transport, "Tandril") != 0) {
    return TRX_NOT_SERVED;
  }
  for (const PeripheralId id : {3u, 1u, 2u}) {
    if (id == 1 && rescan == 1 && filter != nullptr && std::strcmp(filter, "nest") == 0) {
      g_nested = CollectPeripherals(g_module, nullptr, 0).ids;
    }
    g_answers.push_back(callback(id));
  }
  return TRX_OK;
}

TEST(HostEnumerationTest, CollectsTheReportsInOrderAndKeepsANestedWalkApart) {
  g_module.enumPeripherals = &FakeEnumerate;
  g_answers.clear();
  const Enumeration plain = CollectPeripherals(g_module, nullptr, 0);
  EXPECT_EQ(plain.result, TRX_OK);
  EXPECT_TRUE(plain.complete);
  EXPECT_THAT(plain.ids, ElementsAre(3u, 1u, 2u));
  EXPECT_THAT(g_answers, ElementsAre(1, 1, 1));

  const Enumeration outer = CollectPeripherals(g_module, "nest", 1);
  EXPECT_THAT(outer.ids, ElementsAre(3u, 1u, 2u));
  EXPECT_THAT(g_nested, ElementsAre(3u, 1u, 2u));

  const Enumeration refused = CollectPeripherals(g_module, nullptr, 0, "Other");
  EXPECT_EQ(refused.result, TRX_NOT_SERVED);
  EXPECT_THAT(refused.ids, IsEmpty());
}

}  // namespace
}  // namespace tandril::host
