// tandril config: the registry file as a user edits it.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "ports/registry_reader.h"
#include "support/cli_run.h"
#include "support/vprinter_mount.h"

namespace tandril::clitest {
namespace {

using ::testing::HasSubstr;
using testsupport::TestEnvironment;

// How often watch asks for status is a setting like the others: set, shown as watch reads it,
// and a value it would not take as written refused.
TEST(CliConfig, SetsAndShowsTheStatusPoll) {
  // These runs pass no --registry, so they work on the registry file of this environment, which
  // the last check reads directly.
  TestEnvironment env;
  struct Step {
    std::vector<std::string> args;
    int exit;
    const char *says;  // on stdout, or on stderr for a refusal
  };
  // The steps run in order on one registry, so each display shows what the last accepted step
  // stored. The values 4 and 86401 lie just outside the range and 86400 is its upper end, while 1m
  // must be refused whole and not read as 1.
  const Step steps[] = {
      {{"config", "status-poll"}, 0, "status-poll off\n"},
      {{"config", "status-poll", "60"}, 0, "status-poll 60 s\n"},
      {{"config", "status-poll"}, 0, "status-poll 60 s\n"},
      {{"config"}, 0, "status-poll  60 s\n"},
      {{"--json", "config"}, 0, "\"statusPollSeconds\":60"},
      {{"config", "status-poll", "4"}, 2, "bad status-poll value '4' (seconds from 5 to 86400"},
      {{"config", "status-poll", "86401"}, 2, "bad status-poll value"},
      {{"config", "status-poll", "-5"}, 2, "bad status-poll value"},
      {{"config", "status-poll", "1m"}, 2, "bad status-poll value"},
      {{"config", "status-poll"}, 0, "status-poll 60 s\n"},  // nothing refused was stored
      {{"--json", "config", "status-poll", "86400"},
       0,
       "\"exists\":true,\"statusPollSeconds\":86400}\n"},
      {{"config", "status-poll", "off"}, 0, "status-poll off\n"},
      {{"--json", "config", "status-poll"}, 0, "\"statusPollSeconds\":0"},
  };
  for (const Step &step : steps) {
    SCOPED_TRACE(step.args.back());
    const CliRun run = RunCli(step.args);
    EXPECT_EQ(run.exit, step.exit) << Describe(run);
    // A refusal must explain itself on stderr, so the stream to search follows from the expected
    // exit code.
    EXPECT_THAT(step.exit == 0 ? run.out : run.err, HasSubstr(step.says)) << Describe(run);
  }
  // Written as a dword, where watch reads it.
  EXPECT_THAT(ReadFile(env.registryPath()),
              HasSubstr("[HKEY_LOCAL_MACHINE\\Software\\Tandril\\Watch]\n"
                        "\"StatusPollSeconds\"=dword:00000000"));
}

TEST(CliConfig, RoundTripsAndKeepsTheRestOfTheFile) {
  TestEnvironment env;
  const std::string path = env.dir() + "/settings.reg";
  // Holds a comment, another program's section and an unknown value inside the section that config
  // edits, each of which must survive the edits.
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
  // Differs from the 0644 that config gives a file it creates, so a rewrite that did not carry the
  // mode over would show.
  ASSERT_EQ(chmod(path.c_str(), 0640), 0);

  struct Step {
    std::vector<std::string> args;
    const char *shows;  // in `config --json` afterwards
  };
  // The edits add up: the second step turns tzn on and still expects pjl off from the first. The
  // port name may be in lower case with a colon and is shown as LPT3. In the quoted path JSON puts
  // a backslash before each quote and backslash, so quoted\" is shown as quoted\\\". In the last
  // step both ports named by printer resolve to null with an empty list of matches.
  const Step steps[] = {
      {{"config", "pjl", "off"}, "\"pjl\":false,\"tzn\":false"},
      {{"config", "tzn", "on"}, "\"pjl\":false,\"tzn\":true"},
      {{"config", "pjl", "on"}, "\"pjl\":true,\"tzn\":true"},
      {{"config", "port", "lpt3:", "/dev/usb/lp7"}, "\"LPT3\":\"/dev/usb/lp7\""},
      {{"config", "port", "LPT1", "/dev/a \"quoted\\\" name"},
       "\"LPT1\":\"/dev/a \\\"quoted\\\\\\\" name\""},
      // A port named by its printer: stored as written; nothing here has that printer.
      {{"config", "port", "LPT2", "printer:MFG:ZQ;SN:tandril-none"},
       "\"LPT2\":\"printer:MFG:ZQ;SN:tandril-none\""},
      {{"config", "port", "LPT3", "printer:USB:9-9.9"},
       "\"devices\":{\"LPT1\":\"/dev/a \\\"quoted\\\\\\\" name\",\"LPT2\":null,\"LPT3\":null},"
       "\"matches\":{\"LPT2\":[],\"LPT3\":[]}"},
  };
  for (const Step &step : steps) {
    std::vector<std::string> args = {"--registry", path};
    args.insert(args.end(), step.args.begin(), step.args.end());
    const CliRun set = RunCli(args);
    ASSERT_EQ(set.exit, 0) << Describe(set);
    // Read back by a separate run, so the value can only have come from the file.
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
  // The mask drops the file type bits and keeps the permissions together with the setuid, setgid
  // and sticky bits.
  EXPECT_EQ(info.st_mode & 07777, 0640u);
  EXPECT_EQ(RunCli({"--registry", path, "config", "pjl"}).out, "pjl on\n");
  EXPECT_THAT(RunCli({"--registry", path, "config"}).out,
              HasSubstr("printer:USB:9-9.9 -> no such printer attached now (the port is empty)"));
  // TANDRIL_REGISTRY names the file as well as --registry does.
  setenv("TANDRIL_REGISTRY", path.c_str(), 1);
  // This run names no file, so "on" can only come from settings.reg, where the second step put it.
  EXPECT_EQ(RunCli({"config", "tzn"}).out, "tzn on\n");
}

TEST(CliConfig, ANetworkPortIsCheckedAndShownWithWhatItResolvesTo) {
  TestEnvironment env;
  const std::string path = env.dir() + "/settings.reg";
  // A numeric loopback address needs no name lookup, and the test starts no listener there: the
  // address is worked out without a printer answering.
  const CliRun set =
      RunCli({"--registry", path, "config", "port", "LPT2", "socket://127.0.0.1:9101?id=MDL:X;"});
  ASSERT_EQ(set.exit, 0) << Describe(set);
  const CliRun json = RunCli({"--registry", path, "--json", "config"});
  // The closing quote right after the port number shows that the ?id= part is not displayed as
  // part of the address.
  EXPECT_THAT(json.out, HasSubstr("\"LPT2\":\"socket://127.0.0.1:9101\""));
  EXPECT_THAT(json.out,
              HasSubstr("\"devices\":{\"LPT1\":\"/dev/lp0\",\"LPT2\":\"127.0.0.1:9101\""));
  EXPECT_THAT(json.out, HasSubstr("\"network\":{\"LPT2\":{\"addresses\":[\"127.0.0.1:9101\"]}}"));
  EXPECT_THAT(RunCli({"--registry", path, "config"}).out,
              HasSubstr("socket://127.0.0.1:9101 (127.0.0.1:9101)"));
  // A value that names no network printer is refused with its fault, the file unchanged.
  const std::pair<const char *, const char *> refused[] = {
      {"socket://printer example", "host name"},
      {"socket://[::1]:0", "1 to 65535"},
      {"socket://h?id=MDL:a%0A", "control character"},
      {"socket://h?colour=red", "id="},
  };
  // The four values fail on different parts: a space in the host, port 0, a %0A that decodes to a
  // line feed, and a query key other than id.
  for (const auto &[value, fault] : refused) {
    const CliRun bad = RunCli({"--registry", path, "config", "port", "LPT3", value});
    EXPECT_EQ(bad.exit, 2) << Describe(bad);
    EXPECT_THAT(bad.err, HasSubstr(fault)) << value;
    ExpectOneErrorLine(bad, value);
  }
  // Not has no using declaration in this file; it is found by argument-dependent lookup, because
  // HasSubstr returns a type from the testing namespace.
  EXPECT_THAT(ReadFile(path), Not(HasSubstr("LPT3")));
}

TEST(CliConfig, CreatesAMissingFileAndItsDirectory) {
  TestEnvironment env;
  // Neither etc nor tandril exists yet, so two levels of directory have to be made.
  const std::string path = env.dir() + "/etc/tandril/registry.reg";
  const CliRun run = RunCli({"--registry", path, "config", "pjl", "on"});
  ASSERT_EQ(run.exit, 0) << Describe(run);
  struct stat info {};
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0644u);
  EXPECT_EQ(RunCli({"--registry", path, "config", "pjl"}).out, "pjl on\n");
  // A switch that the file does not mention reads as off and is no error.
  EXPECT_EQ(RunCli({"--registry", path, "config", "tzn"}).out, "tzn off\n");
  // Nothing but the file and its edit lock is left in its directory: the temporary file
  // was renamed.
  EXPECT_EQ(RunCli({"--registry", path, "config", "tzn", "on"}).exit, 0);
  std::vector<std::string> names;
  for (const auto &entry : std::filesystem::directory_iterator(env.dir() + "/etc/tandril")) {
    names.push_back(entry.path().filename());
  }
  // The order of a directory listing is unspecified, hence the unordered match. It is also an
  // exact one, so any leftover file fails the test.
  EXPECT_THAT(names, testing::UnorderedElementsAre("registry.reg", "registry.reg.lock"));
}

constexpr unsigned kLimitSeconds = 20;  // a hang, not a slow machine

TEST(CliConfig, ConcurrentEditsOfDifferentSettingsAllLand) {
  TestEnvironment env;
  const std::string path = env.dir() + "/settings.reg";
  // Each edit changes one setting but has to keep the rest of the same file. Without the lock, two
  // that read the same state would each write back a file lacking the other's change, and both
  // would still exit 0.
  const std::vector<std::vector<std::string>> edits = {
      {"--registry", path, "config", "pjl", "on"},
      {"--registry", path, "config", "tzn", "on"},
      {"--registry", path, "config", "port", "LPT1", "/dev/usb/lp4"},
      {"--registry", path, "config", "port", "LPT2", "/dev/usb/lp5"},
      {"--registry", path, "config", "port", "LPT3", "/dev/usb/lp6"},
  };
  // One entry for each edit above; an edit added there needs its result here, or its loss goes
  // unnoticed.
  const char *landed[] = {"\"pjl\":true", "\"tzn\":true", "\"LPT1\":\"/dev/usb/lp4\"",
                          "\"LPT2\":\"/dev/usb/lp5\"", "\"LPT3\":\"/dev/usb/lp6\""};
  // A race may not show in a single round, so it gets several chances.
  constexpr int kRounds = 10;
  int lostRounds = 0;
  for (int round = 0; round < kRounds; ++round) {
    // Starts each round without any of the settings, since values left from the round before would
    // hide a lost edit. The numbered comment shows afterwards that the file is this round's and
    // kept its unrelated line.
    WriteFile(path, "REGEDIT4\n\n; round " + std::to_string(round) + "\n");
    const std::vector<int> exits = RunCliTogether(edits, kLimitSeconds);
    EXPECT_THAT(exits, testing::Each(0)) << "round " << round;
    const CliRun shown = RunCli({"--registry", path, "--json", "config"});
    ASSERT_EQ(shown.exit, 0) << Describe(shown);
    bool lost = false;
    for (const char *value : landed) {
      lost = lost || shown.out.find(value) == std::string::npos;
    }
    // Counts a round once however many edits it lost. The checks on it do not stop the loop, so
    // the total at the end tells how often the loss occurred.
    lostRounds += lost ? 1 : 0;
    EXPECT_FALSE(lost) << "round " << round << ": an edit that exited 0 is missing\n" << shown.out;
    EXPECT_THAT(ReadFile(path), HasSubstr("; round " + std::to_string(round) + "\n"));
  }
  EXPECT_EQ(lostRounds, 0);
}

TEST(CliConfig, AnEditThatCannotGetTheLockSaysSoAndChangesNothing) {
  TestEnvironment env;
  const std::string path = env.dir() + "/settings.reg";
  WriteFile(path, "REGEDIT4\n");
  // The same name that config uses for its edit lock, the registry path with .lock added.
  const int lock = open((path + ".lock").c_str(), O_RDWR | O_CREAT, 0600);
  ASSERT_GE(lock, 0);
  // A flock lock belongs to the open file description, so the command, which opens the file for
  // itself, is kept out although the test started it.
  ASSERT_EQ(flock(lock, LOCK_EX), 0);  // another edit, stuck
  const auto start = std::chrono::steady_clock::now();
  const CliRun blocked =
      RunCli({"--registry", path, "config", "pjl", "on"}, nullptr, kLimitSeconds);
  const auto waited = std::chrono::steady_clock::now() - start;
  // Closing the only descriptor releases the lock, which the last run of this test needs in order
  // to succeed.
  close(lock);
  EXPECT_EQ(blocked.exit, 1) << Describe(blocked);
  ExpectOneErrorLine(blocked, "lock held");
  EXPECT_THAT(blocked.err, HasSubstr("nothing was changed"));
  // The command has to wait a while for the lock before giving up; an immediate refusal would fail
  // here, and an endless wait is ended by kLimitSeconds.
  EXPECT_GE(waited, std::chrono::seconds(4));
  EXPECT_EQ(ReadFile(path), "REGEDIT4\n");
  const CliRun after = RunCli({"--registry", path, "config", "pjl", "on"}, nullptr, kLimitSeconds);
  EXPECT_EQ(after.exit, 0) << Describe(after);
}

TEST(CliConfig, AFifoAsTheRegistryFileIsRefusedAtOnce) {
  TestEnvironment env;
  const std::string path = env.dir() + "/settings.reg";
  // Opening a FIFO for reading blocks until a writer opens it, and there is none here, so a plain
  // open would hang. That is why each run has a time limit.
  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
  for (const std::vector<std::string> &args :
       {std::vector<std::string>{"config"}, {"config", "pjl"}, {"config", "pjl", "on"}}) {
    std::vector<std::string> all = {"--registry", path};
    all.insert(all.end(), args.begin(), args.end());
    const CliRun run = RunCli(all, nullptr, kLimitSeconds);
    // Checked apart from the expected exit of 1, so that a hang is reported as one and not as just
    // another wrong code.
    EXPECT_NE(run.exit, kExitAlarm) << "config hung on a FIFO: " << args.back();
    EXPECT_EQ(run.exit, 1) << Describe(run);
    ExpectOneErrorLine(run, args.back());
    EXPECT_THAT(run.err, HasSubstr("is not a regular file"));
  }
  struct stat info {};
  // Edits end by renaming a temporary file into place, which would put a regular file where the
  // FIFO was. lstat looks at the entry itself and follows no link.
  ASSERT_EQ(lstat(path.c_str(), &info), 0);
  EXPECT_TRUE(S_ISFIFO(info.st_mode)) << "the FIFO was replaced";
}

TEST(CliConfig, TheModulesSizeLimitIsTheLimitForConfigToo) {
  TestEnvironment env;
  const std::string path = env.dir() + "/settings.reg";
  // A valid file half again as large as the module reads: config must not report "on" for
  // a switch the module never sees.
  const std::string large =
      "REGEDIT4\n" + std::string(posix::kRegistryFileMaxBytes / 2 * 3, ';') + "\n";
  WriteFile(path, large);
  const CliRun set = RunCli({"--registry", path, "config", "pjl", "on"});
  EXPECT_EQ(set.exit, 1) << Describe(set);
  ExpectOneErrorLine(set, "set on a large file");
  EXPECT_THAT(set.err, HasSubstr("larger than 1 MiB"));
  // Compared inside EXPECT_TRUE, since EXPECT_EQ would print both strings of more than a megabyte
  // on a mismatch.
  EXPECT_TRUE(ReadFile(path) == large) << "the file was changed";
  const CliRun shown = RunCli({"--registry", path, "config", "pjl"});
  EXPECT_EQ(shown.exit, 1) << Describe(shown);
  ExpectOneErrorLine(shown, "show a large file");

  // Just inside the limit, an edit that would push the file past it is refused.
  const std::string full =
      "REGEDIT4\n;" + std::string(posix::kRegistryFileMaxBytes - 11, 'x') + "\n";
  // The 11 bytes taken off are the 9 of REGEDIT4 and its line end, the semicolon and the last line
  // end, so the file has exactly the largest size allowed.
  ASSERT_EQ(full.size(), posix::kRegistryFileMaxBytes);
  WriteFile(path, full);
  const CliRun grow = RunCli({"--registry", path, "config", "tzn", "on"});
  EXPECT_EQ(grow.exit, 1) << Describe(grow);
  ExpectOneErrorLine(grow, "grow past the limit");
  EXPECT_THAT(grow.err, HasSubstr("would grow past 1 MiB"));
  EXPECT_TRUE(ReadFile(path) == full) << "the file was changed";
  // A file of exactly the limit can still be read, and the refused edit has left the switch off.
  EXPECT_EQ(RunCli({"--registry", path, "config", "tzn"}).out, "tzn off\n");
}

}  // namespace
}  // namespace tandril::clitest
