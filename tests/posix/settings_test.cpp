// ReadSettings on real files: what the registry file says, and what an unusable one gives.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "platform/platform.h"
#include "ports/registry_reader.h"
#include "posix/posix_test_env.h"

namespace tandril {
namespace {

using posixtest::PosixTestEnv;
using posixtest::ScopedEnv;

constexpr const char *kTransport =
    "Software\\Veltrane\\ZQ Kestrune\\Applet Manager\\Applets\\Transport\\Tandril";

void WriteFile(const std::string &path, const std::string &text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

TEST(SettingsTest, AnswersEachQueryFromTheRegistryFile) {
  PosixTestEnv env;
  WriteFile(env.registryPath(), "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\" + std::string(kTransport) +
                                    "]\r\n\"Enumerate\"=dword:00000001\r\n\"Name\"=\"1\"\r\n");
  const platform::SettingQuery queries[] = {
      {kTransport, "Enumerate"},
      {"software\\veltrane\\zq kestrune\\applet manager\\applets\\transport\\tandril", "ENUMERATE"},
      {kTransport, "Name"},
      {kTransport, "Missing"},
      {"Software\\Nowhere", "Enumerate"},
  };
  platform::SettingData out[std::size(queries)];
  out[3].found = true;  // stale data must not survive
  platform::ReadSettings(queries, out);
  EXPECT_TRUE(out[0].found);
  EXPECT_EQ(out[0].size, 4u);
  EXPECT_EQ(out[0].head, (std::array<std::uint8_t, 4>{1, 0, 0, 0}));
  EXPECT_TRUE(out[1].found) << "keys and names compare ignoring case";
  EXPECT_TRUE(out[2].found);
  EXPECT_EQ(out[2].size, 2u);
  EXPECT_EQ(out[2].head, (std::array<std::uint8_t, 4>{'1', 0, 0, 0}));
  EXPECT_FALSE(out[3].found);
  EXPECT_FALSE(out[4].found);
}

TEST(SettingsTest, AnUnusableRegistryFileReadsAsNothingSet) {
  const std::string good = "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\" + std::string(kTransport) +
                           "]\r\n\"Enumerate\"=dword:00000001\r\n";
  struct Case {
    const char *label;
    std::function<std::string(const PosixTestEnv &)> make;  // returns the path to use
  };
  const Case cases[] = {
      {"missing", [](const PosixTestEnv &env) { return env.Path("none.reg"); }},
      {"a directory",
       [](const PosixTestEnv &env) {
         mkdir(env.Path("dir.reg").c_str(), 0700);
         return env.Path("dir.reg");
       }},
      {"a FIFO (must not hang)",
       [](const PosixTestEnv &env) {
         mkfifo(env.Path("fifo.reg").c_str(), 0600);
         return env.Path("fifo.reg");
       }},
      {"larger than the limit",
       [&](const PosixTestEnv &env) {
         std::string text = good;
         text.resize(posix::kRegistryFileMaxBytes + 1, '\n');
         WriteFile(env.Path("big.reg"), text);
         return env.Path("big.reg");
       }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    PosixTestEnv env;
    ScopedEnv registry("TANDRIL_REGISTRY", c.make(env));
    const platform::SettingQuery queries[] = {{kTransport, "Enumerate"}};
    platform::SettingData out[1];
    platform::ReadSettings(queries, out);
    EXPECT_FALSE(out[0].found);
  }
  // The same content at the limit is read.
  PosixTestEnv env;
  std::string text = good;
  text.resize(posix::kRegistryFileMaxBytes, '\n');
  WriteFile(env.registryPath(), text);
  const platform::SettingQuery queries[] = {{kTransport, "Enumerate"}};
  platform::SettingData out[1];
  platform::ReadSettings(queries, out);
  EXPECT_TRUE(out[0].found);
}

TEST(SettingsTest, EveryReadClosesTheFileAgain) {
  PosixTestEnv env;
  WriteFile(env.registryPath(), "REGEDIT4\r\n");
  const int probe = open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(probe, 0);
  close(probe);
  for (int i = 0; i < 50; ++i) {
    const platform::SettingQuery queries[] = {{kTransport, "Enumerate"}};
    platform::SettingData out[1];
    platform::ReadSettings(queries, out);
    (void)platform::OpenPortDevice(0);
  }
  // The lowest free descriptor is still the one we saw before: nothing leaked.
  const int after = open("/dev/null", O_RDONLY | O_CLOEXEC);
  EXPECT_EQ(after, probe);
  close(after);
}

}  // namespace
}  // namespace tandril

namespace tandril {
namespace {

// Reading a file that has been still for a while lets the reader keep what it read; every
// way the file can change afterwards must still show at the next read.
TEST(SettingsTest, AFileKeptFromAnEarlierReadIsReadAgainOnceItChanges) {
  PosixTestEnv env;
  const auto file = [](const char *value) {
    return "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\" + std::string(kTransport) +
           "]\n\"Enumerate\"=dword:" + value + "\n";
  };
  const auto enumerate = [] {
    const platform::SettingQuery query[] = {{kTransport, "Enumerate"}};
    platform::SettingData out[1];
    platform::ReadSettings(query, out);
    return out[0].found ? out[0].head[0] : 0xff;
  };
  WriteFile(env.registryPath(), file("00000001"));
  usleep(300 * 1000);  // longer than the reader's allowance for coarse file times
  EXPECT_EQ(enumerate(), 1);
  EXPECT_EQ(enumerate(), 1);
  // Rewritten in place, same size.
  WriteFile(env.registryPath(), file("00000002"));
  EXPECT_EQ(enumerate(), 2);
  // Replaced by rename, same size.
  WriteFile(env.Path("next.reg"), file("00000003"));
  ASSERT_EQ(rename(env.Path("next.reg").c_str(), env.registryPath().c_str()), 0);
  EXPECT_EQ(enumerate(), 3);
  // Another file named instead.
  WriteFile(env.Path("other.reg"), file("00000004"));
  ScopedEnv other("TANDRIL_REGISTRY", env.Path("other.reg"));
  EXPECT_EQ(enumerate(), 4);
  // Removed.
  ASSERT_EQ(unlink(env.Path("other.reg").c_str()), 0);
  EXPECT_EQ(enumerate(), 0xff);
}

}  // namespace
}  // namespace tandril
