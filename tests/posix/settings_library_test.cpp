// The settings library's answers that host tools show: why a file is unusable, and where a
// port's answer comes from. The module's own reads go through the same calls.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "ports/port_map.h"
#include "ports/registry_reader.h"
#include "posix/posix_test_env.h"

namespace tandril::posix {
namespace {

using posixtest::PosixTestEnv;

// A missing file is kept apart from an unusable one: only the second carries a problem. The FIFO
// case also guards against blocking, since a plain open for reading waits until a writer appears
// and the test would hang.
TEST(ReadRegistryFileAt, SaysWhyAFileIsUnusableAndReadsNothingFromIt) {
  PosixTestEnv env;
  struct Case {
    const char *label;
    // A plain function pointer, so the lambdas in the table cannot capture anything and get the
    // path as their argument. Cases that must find nothing there have an empty body.
    void (*make)(const std::string &path);
    RegistryFile file;
    RegistryProblem problem;
  };
  const Case cases[] = {
      {"missing", [](const std::string &) {}, RegistryFile::kMissing, RegistryProblem::kNone},
      {"below a file", [](const std::string &) {}, RegistryFile::kMissing, RegistryProblem::kNone},
      {"at the limit",
       [](const std::string &path) {
         // Semicolons make the file one long comment, so only its size matters. The limit itself
         // is still allowed; the next case has one byte more and is refused.
         std::ofstream(path) << std::string(kRegistryFileMaxBytes, ';');
       },
       RegistryFile::kRead, RegistryProblem::kNone},
      {"one byte over",
       [](const std::string &path) {
         std::ofstream(path) << std::string(kRegistryFileMaxBytes + 1, ';');
       },
       RegistryFile::kUnusable, RegistryProblem::kTooLarge},
      {"a FIFO", [](const std::string &path) { ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); },
       RegistryFile::kUnusable, RegistryProblem::kNotRegular},
      {"a directory", [](const std::string &path) { std::filesystem::create_directory(path); },
       RegistryFile::kUnusable, RegistryProblem::kNotRegular},
  };
  // All cases share one temporary directory, so each gets a numbered name and cannot meet what an
  // earlier case left behind.
  int n = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    std::string path = env.Path("case" + std::to_string(n++));
    if (std::string(c.label) == "below a file") {
      std::ofstream(path) << "x";
      path += "/registry.reg";  // ENOTDIR: no such file either
    }
    // A failed ASSERT inside make returns from that lambda alone, so the checks below still run
    // for the case.
    c.make(path);
    // Filled beforehand to show that a file that is missing or unusable empties the text, so a
    // caller cannot go on with old content.
    std::string text = "stale";
    const RegistryRead read = ReadRegistryFileAt(path, text);
    EXPECT_EQ(read.file, c.file);
    EXPECT_EQ(read.problem, c.problem);
    if (c.file == RegistryFile::kRead) {
      EXPECT_EQ(text.size(), kRegistryFileMaxBytes);
    } else {
      EXPECT_EQ(text, "");
    }
  }
}

// PortPathIn gets the file's state and its text separately, so no file is needed here. The state
// comes first: with kUnusable the text still holds a valid LPT2 path, and the answer must be
// invalid all the same.
TEST(PortPathIn, SaysWhereEachAnswerComesFrom) {
  struct Case {
    const char *label;
    RegistryFile file;
    std::string value;  // the LPT2 line's data; empty: no LPT2 line
    PortPathStatus status;
    PortPathOrigin origin;
    std::string path;
  };
  // The kind of value matters as well as its bytes. "dword:0000612f" is stored as 2f 61 00 00,
  // which would read as "/a", but a dword is refused as not text. "hex:2f,61,00,62,00" is accepted
  // and ends at its first zero byte, giving "/a"; without a zero byte, hex is refused too.
  const Case cases[] = {
      {"no file", RegistryFile::kMissing, "", PortPathStatus::kOk, PortPathOrigin::kDefault,
       "/dev/lp1"},
      {"an unusable file", RegistryFile::kUnusable, "\"/dev/usb/lp0\"", PortPathStatus::kInvalid,
       PortPathOrigin::kUnusableFile, ""},
      {"no value", RegistryFile::kRead, "", PortPathStatus::kOk, PortPathOrigin::kDefault,
       "/dev/lp1"},
      {"a path", RegistryFile::kRead, "\"/dev/usb/lp0\"", PortPathStatus::kOk,
       PortPathOrigin::kRegistry, "/dev/usb/lp0"},
      {"cut at the first zero byte", RegistryFile::kRead, "hex:2f,61,00,62,00", PortPathStatus::kOk,
       PortPathOrigin::kRegistry, "/a"},
      {"a dword: its bytes hold a zero", RegistryFile::kRead, "dword:00000001",
       PortPathStatus::kInvalid, PortPathOrigin::kNotText, ""},
      {"a dword whose bytes spell a path", RegistryFile::kRead, "dword:0000612f",
       PortPathStatus::kInvalid, PortPathOrigin::kNotText, ""},
      {"a dword without a zero byte", RegistryFile::kRead, "dword:01020304",
       PortPathStatus::kInvalid, PortPathOrigin::kNotText, ""},
      {"hex without a zero byte", RegistryFile::kRead, "hex:2f,61", PortPathStatus::kInvalid,
       PortPathOrigin::kNotText, ""},
      {"relative", RegistryFile::kRead, "\"dev/lp0\"", PortPathStatus::kInvalid,
       PortPathOrigin::kNotAbsolute, ""},
      {"empty", RegistryFile::kRead, "\"\"", PortPathStatus::kInvalid, PortPathOrigin::kNotAbsolute,
       ""},
      {"longer than a path", RegistryFile::kRead, "\"/" + std::string(5000, 'a') + "\"",
       PortPathStatus::kInvalid, PortPathOrigin::kTooLong, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    // LPT1 is set in each case, so an answer of "/dev/x" would show that the wrong port's line had
    // been used.
    std::string text = "[HKEY_LOCAL_MACHINE\\Software\\Tandril\\Ports]\n\"LPT1\"=\"/dev/x\"\n";
    if (!c.value.empty()) {
      text += "\"LPT2\"=" + c.value + "\n";
    }
    // Indexes count from 0, so 1 asks for LPT2, whose default is "/dev/lp1".
    const PortPath port = PortPathIn(c.file, text, 1);
    EXPECT_EQ(port.status, c.status);
    EXPECT_EQ(port.origin, c.origin);
    EXPECT_EQ(port.path, c.path);
  }
  // An index outside the range is reported as such and does not fall back to a default path, even
  // though the text is empty and the file counts as read.
  for (const int index : {-1, 3}) {
    const PortPath port = PortPathIn(RegistryFile::kRead, "", index);
    EXPECT_EQ(port.status, PortPathStatus::kInvalid);
    EXPECT_EQ(port.origin, PortPathOrigin::kBadIndex);
  }
}

}  // namespace
}  // namespace tandril::posix
