/*
 * Checks how a process is told apart from a later one with the same pid: by its pid together with
 * the start time from its /proc stat line. The parser is tried first on made-up lines, then the
 * identity that a forked child reports is compared with what its parent reads about it. The last
 * tests ask whether an identity is alive, for this process, for impossible pids and for a child
 * that is killed. Those children report through a pipe-like channel and then pause, so they still
 * exist while the parent looks at them.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "platform/platform.h"
#include "support/child_process.h"
#include "table/proc_stat.h"

namespace tandril {
namespace {

using testsupport::Child;
using testsupport::Tell;

// A stat line with `start` in field 22 and `name` as the command.
std::string StatLine(const std::string &name, char state, const std::string &start) {
  // These are fields 1 to 3: pid, command in parentheses, state.
  std::string line = "1234 (" + name + ") " + state;
  // Fields 4 to 21 get distinct fillers, 44 up to 231, so a parser that is one field off returns
  // 231 or 9999 instead of `start`.
  for (int field = 4; field < 22; ++field) {
    line += " " + std::to_string(field * 11);
  }
  return line + " " + start + " 9999 77 18446744073709551615\n";
}

TEST(ProcStatTest, ParsesStateAndStartTimeWhateverTheCommandName) {
  struct Case {
    const char *label;
    std::string line;
    bool ok;
    char state;
    std::uint64_t start;
  };
  // The command may itself contain ") Z 1 (", so the state must be sought after the last closing
  // parenthesis; stopping at the first would give Z instead of R. The two largest numbers are 2^64
  // - 1, which fits, and 2^64, which must be refused rather than wrapped.
  const Case cases[] = {
      {"plain", StatLine("host", 'S', "424242"), true, 'S', 424242},
      {"name with spaces and parentheses", StatLine("a) Z 1 (b", 'R', "77"), true, 'R', 77},
      {"zombie", StatLine("x", 'Z', "5"), true, 'Z', 5},
      {"largest start time", StatLine("x", 'S', "18446744073709551615"), true, 'S',
       18446744073709551615ull},
      {"start time not a number", StatLine("x", 'S', "12ab"), false, 0, 0},
      {"start time out of range", StatLine("x", 'S', "18446744073709551616"), false, 0, 0},
      {"cut before field 22", "1234 (x) S 1 2 3 4 5\n", false, 0, 0},
      {"no command name", "1234 x S 1 2 3\n", false, 0, 0},
      {"empty", "", false, 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    const std::optional<posix::StatFields> fields = posix::ParseStat(c.line);
    ASSERT_EQ(fields.has_value(), c.ok);
    if (c.ok) {
      EXPECT_EQ(fields->state, c.state);
      EXPECT_EQ(fields->startTime, c.start);
    }
  }
}

TEST(ProcessTest, AForkedChildHasAnIdentityOfItsOwn) {
  const platform::ProcessIdentity parent = platform::CurrentProcess();
  ASSERT_EQ(parent.pid, static_cast<std::uint32_t>(getpid()));
  ASSERT_NE(parent.startTime, 0u);
  // Start times count clock ticks (10 ms): make sure the child's cannot equal ours.
  usleep(30'000);
  Child child([&](int toParent) {
    const platform::ProcessIdentity self = platform::CurrentProcess();
    Tell(toParent, std::to_string(self.pid) + " " + std::to_string(self.startTime));
    pause();
    return 0;
  });
  ASSERT_TRUE(child.started());
  const std::string heard = child.Hear();
  // Read only after the child has reported, and while it is paused, so its stat entry is there.
  const posix::StartTime actual = posix::ReadStartTime(static_cast<std::uint32_t>(child.pid()));
  ASSERT_EQ(actual.status, posix::StatRead::kOk);
  const std::string expected = std::to_string(child.pid()) + " " + std::to_string(actual.value);
  EXPECT_EQ(heard, expected);
  EXPECT_NE(actual.value, parent.startTime);
  EXPECT_TRUE(platform::ProcessAlive(parent));
}

TEST(ProcessTest, OnlyTheLivingProcessWithThatStartTimeIsAlive) {
  const platform::ProcessIdentity self = platform::CurrentProcess();
  EXPECT_TRUE(platform::ProcessAlive(self));
  // The same pid with another start time is a later process that reused it.
  EXPECT_FALSE(platform::ProcessAlive({self.pid, self.startTime + 1}));
  EXPECT_FALSE(platform::ProcessAlive({0, 0}));
  EXPECT_FALSE(platform::ProcessAlive({0, self.startTime}));
  // Garbage from the shared table: never a process group for kill().
  EXPECT_FALSE(platform::ProcessAlive({0xFFFFFFFFu, 1}));
  // As a signed 32-bit pid this is negative, which kill() would take for a process group.
  EXPECT_FALSE(platform::ProcessAlive({0x80000000u, 1}));
  // 4194305, one above 2^22, the highest limit Linux allows for pid_max: positive, but no process
  // can have it.
  EXPECT_FALSE(platform::ProcessAlive({(1u << 22) + 1, 1}));
}

TEST(ProcessTest, ExitedAndZombieProcessesAreNotAlive) {
  platform::ProcessIdentity who{};
  {
    Child child([&](int toParent) {
      const platform::ProcessIdentity self = platform::CurrentProcess();
      Tell(toParent, std::to_string(self.startTime));
      pause();
      return 0;
    });
    ASSERT_TRUE(child.started());
    // The pid comes from the parent's side and the start time from the child's, together one
    // identity to ask about later.
    who = {static_cast<std::uint32_t>(child.pid()), std::stoull(child.Hear())};
    EXPECT_TRUE(platform::ProcessAlive(who));
    kill(child.pid(), SIGKILL);
    // Not reaped yet: a zombie, which holds no descriptor any more.
    siginfo_t info{};
    // WNOWAIT waits for the exit but leaves the child unreaped. Without this wait the next check
    // could run before the signal has taken effect.
    ASSERT_EQ(waitid(P_PID, static_cast<id_t>(child.pid()), &info, WEXITED | WNOWAIT), 0);
    // The zombie still has its pid and start time, so a match of those two alone is not enough:
    // its state has to count as well.
    EXPECT_FALSE(platform::ProcessAlive(who));
    child.Kill();
  }
  EXPECT_FALSE(platform::ProcessAlive(who));
}

}  // namespace
}  // namespace tandril
