// tandril config: the registry file as a user edits it.
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/cli_run.h"
#include "support/vprinter_mount.h"

namespace tandril {
namespace {

using clitest::CliRun;
using clitest::Describe;
using clitest::ExpectOneErrorLine;
using clitest::ReadFile;
using clitest::RunCli;
using clitest::WriteFile;
using ::testing::HasSubstr;
using testsupport::TestEnvironment;

TEST(CliConfig, RoundTripsAndKeepsTheRestOfTheFile) {
  TestEnvironment env;
  const std::string path = env.dir() + "/settings.reg";
  const std::string original =
      "REGEDIT4\n"
      "\n"
      "; kept as it is\n"
      "[HKEY_LOCAL_MACHINE\\Software\\Other Vendor\\Tool]\n"
      "\"Colour\"=\"blue\"\n"
      "\n"
      "[HKEY_LOCAL_MACHINE\\Software\\Veltrane\\ZQ Kestrune\\Applet Manager\\Applets\\"
      "Transport\\Tandril]\n"
      "\"Enumerate\"=dword:00000001\n"
      "\"Other\"=dword:00000005\n";
  WriteFile(path, original);
  ASSERT_EQ(chmod(path.c_str(), 0640), 0);

  struct Step {
    std::vector<std::string> args;
    const char *shows;  // in `config --json` afterwards
  };
  const Step steps[] = {
      {{"config", "pjl", "off"}, "\"pjl\":false,\"tzn\":false"},
      {{"config", "tzn", "on"}, "\"pjl\":false,\"tzn\":true"},
      {{"config", "pjl", "on"}, "\"pjl\":true,\"tzn\":true"},
      {{"config", "port", "lpt3:", "/dev/usb/lp7"}, "\"LPT3\":\"/dev/usb/lp7\""},
      {{"config", "port", "LPT1", "/dev/a \"quoted\\\" name"},
       "\"LPT1\":\"/dev/a \\\"quoted\\\\\\\" name\""},
  };
  for (const Step &step : steps) {
    std::vector<std::string> args = {"--registry", path};
    args.insert(args.end(), step.args.begin(), step.args.end());
    const CliRun set = RunCli(args);
    ASSERT_EQ(set.exit, 0) << Describe(set);
    const CliRun shown = RunCli({"--registry", path, "--json", "config"});
    ASSERT_EQ(shown.exit, 0) << Describe(shown);
    EXPECT_THAT(shown.out, HasSubstr(step.shows)) << step.args.back();
  }
  const std::string after = ReadFile(path);
  for (const char *kept : {"REGEDIT4\n", "; kept as it is\n",
                           "[HKEY_LOCAL_MACHINE\\Software\\Other Vendor\\Tool]\n"
                           "\"Colour\"=\"blue\"\n",
                           "\"Other\"=dword:00000005\n"}) {
    EXPECT_THAT(after, HasSubstr(kept));
  }
  struct stat info {};
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0640u);
  EXPECT_EQ(RunCli({"--registry", path, "config", "pjl"}).out, "pjl on\n");
  // TANDRIL_REGISTRY names the file as well as --registry does.
  setenv("TANDRIL_REGISTRY", path.c_str(), 1);
  EXPECT_EQ(RunCli({"config", "tzn"}).out, "tzn on\n");
}

TEST(CliConfig, CreatesAMissingFileAndItsDirectory) {
  TestEnvironment env;
  const std::string path = env.dir() + "/etc/tandril/registry.reg";
  const CliRun run = RunCli({"--registry", path, "config", "pjl", "on"});
  ASSERT_EQ(run.exit, 0) << Describe(run);
  struct stat info {};
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0644u);
  EXPECT_EQ(RunCli({"--registry", path, "config", "pjl"}).out, "pjl on\n");
  EXPECT_EQ(RunCli({"--registry", path, "config", "tzn"}).out, "tzn off\n");
  // Nothing but the file is left in its directory: the temporary file was renamed.
  EXPECT_EQ(RunCli({"--registry", path, "config", "tzn", "on"}).exit, 0);
  std::vector<std::string> names;
  for (const auto &entry : std::filesystem::directory_iterator(env.dir() + "/etc/tandril")) {
    names.push_back(entry.path().filename());
  }
  EXPECT_THAT(names, testing::ElementsAre("registry.reg"));
}

}  // namespace
}  // namespace tandril
