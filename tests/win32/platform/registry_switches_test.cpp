// The two switches read from the real registry (Wine's, in the test prefix), with the types
// and sizes a host or an administrator might store.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "discovery/switches.h"
#include "platform/platform.h"

namespace tandril {
namespace {

// Owned strings, since the registry calls below need a NUL-terminated c_str().
const std::string kPjlKey(kPjlSwitchKey);
const std::string kTznKey(kTznSwitchKey);

// The result is ignored because the key is usually missing, as it is before the first test.
void DeleteKey(const std::string &key) {
  (void)RegDeleteKeyA(HKEY_LOCAL_MACHINE, key.c_str());
}

// Creates the key or opens an existing one, then replaces the value. A failed ASSERT leaves only
// this helper, so the calling test carries on.
void Store(const std::string &key, const char *value, DWORD type,
           const std::vector<std::uint8_t> &data) {
  HKEY opened = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr,
                            &opened, nullptr),
            ERROR_SUCCESS);
  const LONG status = RegSetValueExA(opened, value, 0, type, data.empty() ? nullptr : data.data(),
                                     static_cast<DWORD>(data.size()));
  // Closed before the status is asserted, because a failing ASSERT returns at once and would leak
  // the key.
  RegCloseKey(opened);
  ASSERT_EQ(status, ERROR_SUCCESS);
}

class RegistrySwitches : public ::testing::Test {
 protected:
  // Each test starts without either key, so a value stored by one cannot turn on a switch in the
  // next.
  void SetUp() override {
    DeleteKey(kPjlKey);
    DeleteKey(kTznKey);
  }
  void TearDown() override { SetUp(); }
};

struct Case {
  const char *what;
  DWORD type;
  std::vector<std::uint8_t> data;
  bool on;
};

// Up to four bytes are read little-endian and zero-extended, and only the result 1 counts. {1, 1,
// 0, 0} is 257, and the string "1" is 0x31 0x00, or 49. Five or more bytes are off even when the
// first four read as 1.
TEST_F(RegistrySwitches, OnlyDataThatReadsAsTheNumberOneTurnsTheSwitchOn) {
  const Case cases[] = {
      {"4-byte DWORD 1", REG_DWORD, {1, 0, 0, 0}, true},
      {"4-byte DWORD 2", REG_DWORD, {2, 0, 0, 0}, false},
      {"4-byte DWORD 0x101", REG_DWORD, {1, 1, 0, 0}, false},
      {"4-byte DWORD 0", REG_DWORD, {0, 0, 0, 0}, false},
      {"4-byte binary 1, type not looked at", REG_BINARY, {1, 0, 0, 0}, true},
      {"big-endian DWORD: bytes 00 00 00 01 read little-endian",
       REG_DWORD_BIG_ENDIAN,
       {0, 0, 0, 1},
       false},
      {"2-byte value 01 00, zero-extended", REG_BINARY, {1, 0}, true},
      {"2-byte value 00 01", REG_BINARY, {0, 1}, false},
      {"1-byte value 01", REG_BINARY, {1}, true},
      {"empty value", REG_BINARY, {}, false},
      {"5-byte value 01 00 00 00 00", REG_BINARY, {1, 0, 0, 0, 0}, false},
      {"8-byte QWORD 1", REG_QWORD, {1, 0, 0, 0, 0, 0, 0, 0}, false},
      {"string \"1\" (two bytes with its NUL)", REG_SZ, {'1', 0}, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // Each pass overwrites the same value, so no deletion is needed between cases.
    Store(kPjlKey, "Enumerate", c.type, c.data);
    const Switches switches = ReadSwitches();
    EXPECT_EQ(switches.pjl, c.on);
    EXPECT_FALSE(switches.tzn);
  }
}

TEST_F(RegistrySwitches, MissingKeyOrValueLeavesTheSwitchOff) {
  EXPECT_FALSE(ReadSwitches().pjl);
  EXPECT_FALSE(ReadSwitches().tzn);
  // The key now exists but the value name is one letter short, which covers the second way to be
  // missing.
  Store(kPjlKey, "Enumerat", REG_DWORD, {1, 0, 0, 0});
  EXPECT_FALSE(ReadSwitches().pjl);
}

TEST_F(RegistrySwitches, EachSwitchComesFromItsOwnKey) {
  Store(kTznKey, "Enumerate", REG_DWORD, {1, 0, 0, 0});
  Switches switches = ReadSwitches();
  EXPECT_FALSE(switches.pjl);
  EXPECT_TRUE(switches.tzn);
  Store(kPjlKey, "Enumerate", REG_DWORD, {1, 0, 0, 0});
  switches = ReadSwitches();
  EXPECT_TRUE(switches.pjl);
  EXPECT_TRUE(switches.tzn);
}

TEST_F(RegistrySwitches, KeyPathAndValueNameIgnoreLetterCaseAsTheRegistryDoes) {
  std::string lower = kPjlKey;
  for (char &c : lower) {
    // Only A to Z move, by the ASCII distance of 32 ('A' 65 to 'a' 97), so the path separators
    // stay as they are.
    c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  }
  Store(lower, "ENUMERATE", REG_DWORD, {1, 0, 0, 0});
  EXPECT_TRUE(ReadSwitches().pjl);
}

TEST_F(RegistrySwitches, ALongValueReportsItsTrueSizeAndNoBytes) {
  Store(kPjlKey, "Enumerate", REG_BINARY, std::vector<std::uint8_t>(300, 1));
  const platform::SettingQuery query{kPjlSwitchKey, kSwitchValue};
  platform::SettingData data;
  platform::ReadSettings({&query, 1}, {&data, 1});
  EXPECT_TRUE(data.found);
  EXPECT_EQ(data.size, 300u);
  // The stored bytes are all 1, so even a partial copy into head would show up as non-zero.
  EXPECT_EQ(data.head, (std::array<std::uint8_t, 4>{}));
}

}  // namespace
}  // namespace tandril
