// ReadSettings on real files: what the registry file says, and what an unusable one gives.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "platform/platform.h"
#include "platform/posix/registry_reader.h"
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
