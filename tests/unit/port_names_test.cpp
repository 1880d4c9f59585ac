/*
 * Checks that port names parse to indexes 0 to 2, or to -1 when malformed, and that kPortNames
 * follows the same order.
 */
#include "base/port_names.h"

#include <gtest/gtest.h>

#include <string>

namespace tandril {
namespace {

struct NameCase {
  std::string name;
  int index;
};

TEST(ParsePortName, AcceptsOnlyLpt1To3WithOptionalColon) {
  // The five-byte "LPT1\0" fails a parser that stops at the zero. 0xCC is 'L' with its top bit
  // set.
  const NameCase cases[] = {
      {"LPT1", 0},     {"LPT2", 1},   {"LPT3", 2},
      {"lpt3:", 2},    {"LpT2", 1},   {"lPt1:", 0},
      {"LPT4", -1},    {"LPT0", -1},  {"LPT10", -1},
      {"LPT1::", -1},  {"LPT1 ", -1}, {" LPT1", -1},
      {"COM1", -1},    {"", -1},      {"LPT", -1},
      {"LPT1;", -1},   {"KPT1", -1},  {"LQT1", -1},
      {"LPU1", -1},    {"LPT:", -1},  {std::string("LPT1\0", 5), -1},
      {"\xccPT1", -1},
  };
  for (const NameCase &c : cases) {
    EXPECT_EQ(ParsePortName(c.name), c.index) << '"' << c.name << '"';
  }
}

TEST(kPortNames, AreTheThreePortsInIndexOrder) {
  for (int i = 0; i < kPortCount; ++i) {
    EXPECT_EQ(ParsePortName(kPortNames[i]), i);
  }
}

}  // namespace
}  // namespace tandril
