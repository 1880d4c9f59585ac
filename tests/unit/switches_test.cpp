/*
 * Checks how raw stored values become on/off switches, first from hand-built values and then
 * through a fake settings store. The SwitchOn tests pin down which sizes and bytes count as on.
 * The fixture tests put values into the fake, let ReadSwitches look them up by key and value name,
 * and compare the pjl and tzn results. The fake keeps its contents between calls, so it is reset
 * before each independent setup.
 */
#include "discovery/switches.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "fakes/fake_platform.h"

namespace tandril {
namespace {

using ::testing::ElementsAre;

struct SwitchCase {
  const char *what;
  bool found;
  std::vector<std::uint8_t> bytes;
  bool on;
};

// The size is the full byte count even when head cannot hold every byte, so the five-byte case
// still reports 5 and is told apart from a four-byte 1.
platform::SettingData Data(const SwitchCase &c) {
  platform::SettingData data;
  data.found = c.found;
  data.size = static_cast<std::uint32_t>(c.bytes.size());
  for (std::size_t i = 0; i < c.bytes.size() && i < data.head.size(); ++i) {
    data.head[i] = c.bytes[i];
  }
  return data;
}

TEST(SwitchOnTest, OnlyTheNumberOneInAtMostFourBytesTurnsASwitchOn) {
  // The bytes count as one little-endian number: 257 is stored as 1, 1, 0, 0 and stays off
  // although its first byte is 1, and the text "1" starts with 0x31.
  const SwitchCase cases[] = {
      {"missing", false, {}, false},
      {"dword 1", true, {1, 0, 0, 0}, true},
      {"dword 0", true, {0, 0, 0, 0}, false},
      {"dword 2", true, {2, 0, 0, 0}, false},
      {"dword 257", true, {1, 1, 0, 0}, false},
      {"dword 1 big-endian", true, {0, 0, 0, 1}, false},
      {"dword 0xFFFFFFFF", true, {0xff, 0xff, 0xff, 0xff}, false},
      {"one byte 1, zero-extended", true, {1}, true},
      {"two bytes 1 0", true, {1, 0}, true},
      {"string \"1\" with its zero byte", true, {'1', 0}, false},
      {"five bytes holding 1", true, {1, 0, 0, 0, 0}, false},
      {"empty value", true, {}, false},
  };
  for (const SwitchCase &c : cases) {
    EXPECT_EQ(SwitchOn(Data(c)), c.on) << c.what;
  }
}

TEST(SwitchOnTest, BytesPastTheValueSizeDoNotCount) {
  // A store that left junk past a short value must not turn 1 into something else.
  platform::SettingData data;
  data.found = true;
  data.size = 1;
  data.head = {1, 7, 7, 7};
  EXPECT_TRUE(SwitchOn(data));
  // With a size of 1 only the leading 0 counts; reading two bytes would give 256.
  data.head = {0, 1, 0, 0};
  EXPECT_FALSE(SwitchOn(data));
}

class ReadSwitchesTest : public ::testing::Test {
 protected:
  void SetUp() override { fake::ResetFake(); }
};

TEST_F(ReadSwitchesTest, ReadsBothSwitchesInOnePass) {
  struct Case {
    bool pjl;
    bool tzn;
  };
  for (const Case c :
       {Case{false, false}, Case{true, false}, Case{false, true}, Case{true, true}}) {
    // SetUp runs once per test, not once per round, so without this the values and the call log of
    // the previous combination would carry over.
    fake::ResetFake();
    if (c.pjl) {
      fake::SetDword(std::string(kPjlSwitchKey), "Enumerate", 1);
    }
    if (c.tzn) {
      fake::SetDword(std::string(kTznSwitchKey), "Enumerate", 1);
    }
    const Switches switches = ReadSwitches();
    EXPECT_EQ(switches.pjl, c.pjl) << c.pjl << c.tzn;
    EXPECT_EQ(switches.tzn, c.tzn) << c.pjl << c.tzn;
    EXPECT_THAT(fake::CallLog(), ElementsAre("settings"));
  }
}

TEST_F(ReadSwitchesTest, TheSwitchesLiveUnderTheApplicationsKeys) {
  const std::string base = "Software\\Veltrane\\ZQ Kestrune\\Applet Manager\\Applets\\";
  fake::SetDword(base + "Transport\\TZN", "Enumerate", 1);
  Switches switches = ReadSwitches();
  EXPECT_FALSE(switches.pjl);
  EXPECT_TRUE(switches.tzn);

  // A value of another name, or under a neighbouring key, is not a switch.
  fake::ResetFake();
  fake::SetDword(base + "Transport\\Tandril", "Enumerated", 1);
  fake::SetDword(base + "Transport\\Tandril\\TZN", "Enumerate", 1);
  fake::SetDword(base + "Transport", "Enumerate", 1);
  switches = ReadSwitches();
  EXPECT_FALSE(switches.pjl);
  EXPECT_FALSE(switches.tzn);

  // The near misses above are still stored, so this one value alone must turn pjl on.
  fake::SetDword(base + "Transport\\Tandril", "Enumerate", 1);
  switches = ReadSwitches();
  EXPECT_TRUE(switches.pjl);
  EXPECT_FALSE(switches.tzn);
}

TEST_F(ReadSwitchesTest, AnUnreadableStoreLeavesBothOff) {
  fake::SetDword(std::string(kPjlSwitchKey), "Enumerate", 1);
  fake::SetDword(std::string(kTznSwitchKey), "Enumerate", 1);
  // Both values are 1 at this point, so an off result can only come from the failed read.
  fake::Fake().settingsUnreadable = true;
  const Switches switches = ReadSwitches();
  EXPECT_FALSE(switches.pjl);
  EXPECT_FALSE(switches.tzn);
}

}  // namespace
}  // namespace tandril
