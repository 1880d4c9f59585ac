// The time options of the command, as typed: anything but a finite time from one millisecond
// to one day is refused before the command does anything.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/cli_run.h"
#include "support/vprinter_mount.h"

namespace tandril::clitest {
namespace {

using ::testing::HasSubstr;
using testsupport::TestEnvironment;

struct TimeOption {
  const char *name;
  bool zeroAllowed;
};

constexpr TimeOption kOptions[] = {
    {"--timeout", false},
    {"--stall-timeout", false},
    {"--answer-wait", true},
};

class TimeOptionsTest : public ::testing::Test {
 protected:
  void SetUp() override { WriteFile(job_, "hello\f"); }

  // The option on the verb that takes it, for peripheral 1 of an empty database: a value
  // that passes the check gets as far as looking the peripheral up.
  CliRun Run(const TimeOption &option, const std::string &value) const {
    const std::string name = option.name;
    if (name == "--timeout") {
      return RunCli({"status", "1", name, value});
    }
    return RunCli({"print", "1", job_, name, value});
  }

  TestEnvironment env_;
  const std::string job_ = env_.dir() + "/job.prn";
};

TEST_F(TimeOptionsTest, RefusesWhatIsNotATimeFromAMillisecondToADay) {
  const std::vector<std::string> refused = {"nan",     "NaN", "inf",  "-inf",   "1e10", "1e300",
                                            "86400.5", "-1",  "-0.5", "0.0004", "abc",  "1e-300"};
  for (const TimeOption &option : kOptions) {
    std::vector<std::string> values = refused;
    if (!option.zeroAllowed) {
      values.push_back("0");
    }
    for (const std::string &value : values) {
      const std::string context = std::string(option.name) + " " + value;
      const CliRun run = Run(option, value);
      EXPECT_EQ(run.exit, 2) << context << "\n" << Describe(run);
      ExpectOneErrorLine(run, context);
      EXPECT_THAT(run.err, HasSubstr(option.name)) << context;
    }
  }
}

TEST_F(TimeOptionsTest, TakesEveryTimeFromAMillisecondToADay) {
  for (const TimeOption &option : kOptions) {
    std::vector<std::string> values = {"0.001", "2.5", "86400", "8.64e4"};
    if (option.zeroAllowed) {
      values.push_back("0");
    }
    for (const std::string &value : values) {
      const std::string context = std::string(option.name) + " " + value;
      const CliRun run = Run(option, value);
      EXPECT_EQ(run.exit, 3) << context << "\n" << Describe(run);
      EXPECT_THAT(run.err, HasSubstr("no peripheral 1")) << context;
    }
  }
}

}  // namespace
}  // namespace tandril::clitest
