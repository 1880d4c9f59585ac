// The watch's status poll interval as the settings file gives it: off unless a dword asks
// for one, and kept within its bounds.
#include <gtest/gtest.h>

#include "cli/poll_interval.h"

namespace tandril::cli {
namespace {

tandril::SettingData Value(std::uint32_t size, std::uint32_t number) {
  tandril::SettingData data;
  data.found = true;
  data.size = size;
  for (std::size_t i = 0; i < data.head.size() && i < size; ++i) {
    data.head[i] = static_cast<std::uint8_t>(number >> (8 * i));
  }
  return data;
}

TEST(PollInterval, OffUnlessADwordAsksAndThenWithinItsBounds) {
  struct Case {
    tandril::SettingData value;
    long long seconds;
  };
  const Case cases[] = {
      {tandril::SettingData{}, 0},  // not set: off
      {Value(4, 0), 0},             // 0: off
      {Value(2, 60), 0},            // not a dword: off
      {Value(4, 60), 60},
      {Value(4, 1), kMinPoll.count()},  // too often: the least interval
      {Value(4, 0xffffffff), kMaxPoll.count()},
      {Value(4, 86400), 86400},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(PollInterval(c.value).count(), c.seconds) << c.value.size;
  }
}

}  // namespace
}  // namespace tandril::cli
