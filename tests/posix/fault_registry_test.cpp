// The registry file as anyone may have left it: binary, cut off, endless, unreadable,
// pathological. Settings then read as "nothing set" (or as much as is well formed), in
// bounded time, with no descriptor left open and nothing allocated for what is not read.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "platform/platform.h"
#include "ports/registry_reader.h"
#include "posix/posix_test_env.h"
#include "support/child_process.h"
#include "support/file_mode_override.h"

namespace tandril {
namespace {

using testcommon::DropFileModeOverride;

using posixtest::PosixTestEnv;
using posixtest::ScopedEnv;
using testsupport::Child;
using Clock = std::chrono::steady_clock;

// The key path without its hive, as ReadSettings takes it; kSection puts the hive in front for the
// file's text.
constexpr const char *kTransport =
    "Software\\Veltrane\\ZQ Kestrune\\Applet Manager\\Applets\\Transport\\Tandril";
// Ends in a line break, so a value line can be appended directly.
const std::string kSection = "[HKEY_LOCAL_MACHINE\\" + std::string(kTransport) + "]\r\n";
const std::string kSwitchOn = "\"Enumerate\"=dword:00000001";
// A file is read in well under a second; this only catches a reader that hangs or goes
// quadratic, on a loaded machine and under the sanitizers.
constexpr auto kGenerousBound = std::chrono::seconds(20);

// Replaces the whole file, and binary mode keeps line ends and zero bytes exactly as the test
// wrote them.
void WriteFile(const std::string &path, const std::string &text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// The two flags differ when a value exists but is not the number 1. Tests of files that must be
// refused check found, the stricter of the two.
struct SwitchRead {
  bool found = false;
  bool on = false;  // the switch rule: at most 4 bytes that read as the number 1
  Clock::duration took{};
};

// Asks for the one switch through the platform call and times that call alone, so writing the test
// file does not count against the bound.
SwitchRead ReadSwitch() {
  const platform::SettingQuery queries[] = {{kTransport, "Enumerate"}};
  platform::SettingData out[1];
  const auto start = Clock::now();
  platform::ReadSettings(queries, out);
  SwitchRead read;
  read.took = Clock::now() - start;
  read.found = out[0].found;
  // Puts the first four bytes together with the lowest first: 01 00 00 00 gives 1. The size check
  // below keeps out longer data that merely begins with those bytes.
  const std::uint32_t value = static_cast<std::uint32_t>(out[0].head[0]) | out[0].head[1] << 8 |
                              out[0].head[2] << 16 |
                              static_cast<std::uint32_t>(out[0].head[3]) << 24;
  read.on = read.found && out[0].size <= 4 && value == 1;
  return read;
}

// open returns the lowest free number, and closing it at once leaves the table as it was. If 5 is
// free before a read and the read leaks it, the next call returns 6.
int LowestFreeDescriptor() {
  const int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
  close(fd);
  return fd;
}

TEST(RegistryFaultTest, AFileCutAnywhereTurnsTheSwitchOnOnlyWithItsWholeValue) {
  PosixTestEnv env;
  const std::string whole = "REGEDIT4\r\n\r\n" + kSection + kSwitchOn + "\r\n";
  // The last '1' in the text is the final digit of dword:00000001, as only the line end follows
  // it.
  const std::size_t lastDigit = whole.rfind('1');
  // Runs from the empty file to the whole one. A cut equal to lastDigit still lacks the digit,
  // while lastDigit + 1 includes it and turns the switch on even without a line end.
  for (std::size_t cut = 0; cut <= whole.size(); ++cut) {
    SCOPED_TRACE("cut after " + std::to_string(cut) + " bytes");
    WriteFile(env.registryPath(), whole.substr(0, cut));
    EXPECT_EQ(ReadSwitch().on, cut > lastDigit);
  }
}

TEST(RegistryFaultTest, BinaryJunkIsSkippedAndWhatFollowsStillCounts) {
  std::string junk;
  // A fixed seed gives the same junk on each run, so the expected results stay fixed too. The
  // unsigned arithmetic wraps by definition, and bits 16 to 23 are taken because the low bits of
  // such a generator repeat quickly.
  std::uint32_t state = 12345;
  for (int i = 0; i < 64 * 1024; ++i) {
    state = state * 1103515245 + 12345;
    junk += static_cast<char>(state >> 16);
  }
  std::string nulls(4096, '\0');
  // The same junk with no line that could open or close a section.
  std::string plainJunk = junk;
  for (char &c : plainJunk) {
    c = c == '[' ? ' ' : c;
  }
  struct Case {
    const char *label;
    std::string text;
    bool on;
  };
  // An opening bracket decides two of these cases: junk without one leaves the section open and
  // the later value counts, whereas the broken line "[\xFF" ends the section although it names no
  // key, so the value after it belongs to nothing.
  const Case cases[] = {
      {"junk only", junk, false},
      {"zero bytes only", nulls, false},
      {"junk, then the section", junk + "\r\n" + kSection + kSwitchOn + "\r\n", true},
      {"the section, junk inside it, then the value",
       kSection + plainJunk + "\r\n" + kSwitchOn + "\r\n", true},
      {"the section, junk with a broken section line, then the value",
       kSection + plainJunk + "\n[\xFF\r\n" + kSwitchOn + "\r\n", false},
      {"a zero byte inside the value name", kSection + "\"Enum\0rate\"=dword:00000001\r\n", false},
      {"a zero byte inside the key", "[HKEY_LOCAL_MACHINE\\Software\0\\x]\r\n" + kSwitchOn, false},
      {"a UTF-16 mark on an odd number of bytes", "\xFF\xFE" + kSection + "x", false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    // Made anew for each case, so no case sees the file of the one before.
    PosixTestEnv env;
    WriteFile(env.registryPath(), c.text);
    const SwitchRead read = ReadSwitch();
    EXPECT_EQ(read.on, c.on);
    EXPECT_LT(read.took, kGenerousBound);
  }
}

TEST(RegistryFaultTest, WhatIsNoRegistryFileReadsAsNothingSetWithoutBlockingOrLeaking) {
  struct Case {
    const char *label;
    // A function and not a plain path, because most of these objects live in the directory of an
    // env that does not exist until the loop runs.
    std::function<std::string(const PosixTestEnv &)> make;  // returns the path to use
  };
  const Case cases[] = {
      {"a sparse file of a terabyte (never allocated)",
       [](const PosixTestEnv &env) {
         const std::string path = env.Path("huge.reg");
         // The file starts with a valid section and switch, so finding nothing shows that it was
         // refused as a whole and not read up to some limit. Extending it to 1 << 40 bytes leaves
         // a hole that takes up no disk space.
         WriteFile(path, "REGEDIT4\r\n" + kSection + kSwitchOn + "\r\n");
         (void)!truncate(path.c_str(), off_t{1} << 40);
         return path;
       }},
      {"an endless device", [](const PosixTestEnv &) { return std::string("/dev/zero"); }},
      {"a device of random bytes",
       [](const PosixTestEnv &) { return std::string("/dev/urandom"); }},
      {"a directory", [](const PosixTestEnv &env) { return env.dir(); }},
      {"a FIFO nobody writes to",
       [](const PosixTestEnv &env) {
         // A plain blocking open for reading would wait here for a writer that never comes.
         mkfifo(env.Path("fifo.reg").c_str(), 0600);
         return env.Path("fifo.reg");
       }},
      {"a path through a file",
       [](const PosixTestEnv &env) {
         // A regular file in the middle of a path makes the open fail with ENOTDIR, a different
         // error from a missing file.
         WriteFile(env.Path("plain"), kSection + kSwitchOn);
         return env.Path("plain") + "/registry.reg";
       }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    PosixTestEnv env;
    ScopedEnv registry("TANDRIL_REGISTRY", c.make(env));
    // Taken after the case has set up its files and just before the read, so a changed number
    // points at the read.
    const int lowest = LowestFreeDescriptor();
    const SwitchRead read = ReadSwitch();
    EXPECT_FALSE(read.found);
    EXPECT_LT(read.took, kGenerousBound);
    EXPECT_EQ(LowestFreeDescriptor(), lowest) << "the file was left open";
  }
}

TEST(RegistryFaultTest, AFifoSomeoneKeepsWritingIntoIsNotRead) {
  PosixTestEnv env;
  const std::string fifo = env.Path("fifo.reg");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // The child's open waits until someone opens the FIFO for reading, which the test does itself
  // further down.
  Child writer([&](int) {
    const int fd = open(fifo.c_str(), O_WRONLY);
    const std::string text = kSection + kSwitchOn + "\r\n";
    // Keeps the pipe full of valid text that would turn the switch on, so a reader that accepted
    // the FIFO would find it. Once the pipe is full the write blocks, and the child stays there
    // until it is killed.
    while (write(fd, text.data(), text.size()) > 0) {
    }
    return 0;
  });
  ASSERT_TRUE(writer.started());
  ScopedEnv registry("TANDRIL_REGISTRY", fifo);
  // Open it ourselves too, so the writer is surely under way before we look.
  const int reader = open(fifo.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  // The test's own descriptor stays open during this call, so the writer keeps a reader and is not
  // ended by SIGPIPE.
  const SwitchRead read = ReadSwitch();
  EXPECT_FALSE(read.found);
  EXPECT_LT(read.took, kGenerousBound);
  close(reader);
  writer.Kill();
}

TEST(RegistryFaultTest, AFileTheProcessMayNotReadReadsAsNothingSet) {
  PosixTestEnv env;
  WriteFile(env.registryPath(), "REGEDIT4\r\n" + kSection + kSwitchOn + "\r\n");
  ASSERT_EQ(chmod(env.registryPath().c_str(), 0), 0);
  // A child gives up the power to override file modes, so the test process keeps its own. Exit
  // codes 2 and 3 tell a failed setup from a wrong answer.
  Child reader([](int toParent) {
    if (!DropFileModeOverride()) {
      return 2;
    }
    const int probe = open(std::getenv("TANDRIL_REGISTRY"), O_RDONLY);
    if (probe >= 0) {
      close(probe);
      return 3;  // the mode did not bite: the test would show nothing
    }
    testsupport::Tell(toParent, ReadSwitch().found ? "found" : "nothing");
    return 0;
  });
  ASSERT_TRUE(reader.started());
  EXPECT_EQ(reader.Hear(), "nothing");
  EXPECT_EQ(reader.Wait(), 0);
  // The same file, readable again, turns the switch on: the mode alone made the difference.
  ASSERT_EQ(chmod(env.registryPath().c_str(), 0600), 0);
  EXPECT_TRUE(ReadSwitch().found);
}

TEST(RegistryFaultTest, PathologicalFilesAtTheSizeLimitAreReadInLinearTime) {
  // Appends whole units while they fit, prefix included, so the text never passes the limit and
  // ends less than one unit short of it.
  auto fill = [](const std::string &unit, const std::string &prefix = "") {
    std::string text = prefix;
    while (text.size() + unit.size() <= posix::kRegistryFileMaxBytes) {
      text += unit;
    }
    return text;
  };
  struct Case {
    const char *label;
    std::string text;
    // False unless a case says otherwise; the repeated value line is the one case that leaves the
    // switch on.
    bool on = false;
  };
  const Case cases[] = {
      {"one endless line", std::string(posix::kRegistryFileMaxBytes, 'x')},
      {"one endless unclosed section", "[" + std::string(posix::kRegistryFileMaxBytes - 1, 'k')},
      {"one endless unclosed string",
       kSection + "\"Enumerate\"=\"" + std::string(posix::kRegistryFileMaxBytes / 2, 'v')},
      {"backslashes only", std::string(posix::kRegistryFileMaxBytes, '\\')},
      {"quotes only", std::string(posix::kRegistryFileMaxBytes, '"')},
      {"line feeds only", std::string(posix::kRegistryFileMaxBytes, '\n')},
      {"carriage returns only", std::string(posix::kRegistryFileMaxBytes, '\r')},
      {"the section again and again", fill(kSection)},
      {"the value again and again", fill(kSwitchOn + "\r\n", kSection), true},
      {"hex data continued on every line", fill("01,\\\r\n  ", kSection + "\"Enumerate\"=hex:")},
      {"hex values that each continue", fill("\"Enumerate\"=hex:01,\\\r\n", kSection)},
      {"deletions of the key again and again",
       fill("[-HKEY_LOCAL_MACHINE\\" + std::string(kTransport) + "]\r\n")},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    PosixTestEnv env;
    // A file over the limit would be turned away by its size, and the case would then say nothing
    // about parsing time.
    ASSERT_LE(c.text.size(), posix::kRegistryFileMaxBytes);
    WriteFile(env.registryPath(), c.text);
    const SwitchRead read = ReadSwitch();
    EXPECT_EQ(read.on, c.on);
    EXPECT_LT(read.took, kGenerousBound);
  }
}

}  // namespace
}  // namespace tandril
