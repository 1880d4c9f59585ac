// The wanted mark in the shared table: a job marks the port it waits for, a holder reads the
// mark between its reads, and the module's own slot edits leave it as they find it.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/unique_fd.h"
#include "port/port_table.h"
#include "ports/port_wanted.h"
#include "ports/shared_table.h"
#include "ports/table_layout.h"
#include "posix/posix_test_env.h"
#include "support/child_process.h"

namespace tandril {
namespace {

using posixtest::PosixTestEnv;
using testsupport::Child;
using testsupport::Tell;

constexpr auto kSomeHandle = static_cast<PortHandle>(0x4201);

std::uint32_t Self() {
  return static_cast<std::uint32_t>(getpid());
}

// The mark of port `index` as the object holds it, read behind the library's back.
std::uint32_t StoredMark(const std::string &name, int index) {
  const UniqueFd fd(shm_open(name.c_str(), O_RDONLY, 0));
  std::uint32_t mark = 0xFFFFFFFF;
  const std::size_t at = offsetof(posix::SharedTable, ports) +
                         static_cast<std::size_t>(index) * sizeof(posix::SlotRecord) +
                         offsetof(posix::SlotRecord, wantedBy);
  if (!fd.valid() || pread(fd.get(), &mark, sizeof mark, static_cast<off_t>(at)) != sizeof mark) {
    return 0xFFFFFFFF;
  }
  return mark;
}

void StoreMark(const std::string &name, int index, std::uint32_t mark) {
  const UniqueFd fd(shm_open(name.c_str(), O_RDWR, 0));
  const std::size_t at = offsetof(posix::SharedTable, ports) +
                         static_cast<std::size_t>(index) * sizeof(posix::SlotRecord) +
                         offsetof(posix::SlotRecord, wantedBy);
  ASSERT_TRUE(fd.valid());
  ASSERT_EQ(pwrite(fd.get(), &mark, sizeof mark, static_cast<off_t>(at)), sizeof mark);
}

// A pid that no process has now: a child's, once reaped.
std::uint32_t DeadPid() {
  const pid_t child = fork();
  if (child == 0) {
    _exit(0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return static_cast<std::uint32_t>(child);
}

struct HeedStep {
  const char *what;
  std::uint32_t mark;
  bool running;
  std::uint64_t nowMs;
  bool heeded;
};

// One holder's view of LPT2's mark as time passes (the fake clock is the step's nowMs).
TEST(WantedMarks, AMarkOfAnotherRunningProcessIsHeededUntilItHasStoodTooLong) {
  constexpr std::uint32_t kSelf = 100;
  constexpr std::uint32_t kJob = 200;
  constexpr std::uint32_t kNextJob = 300;
  constexpr std::uint64_t kStale = posix::kStaleMarkMs;
  const HeedStep steps[] = {
      {"no mark", 0, false, 0, false},
      {"its own mark", kSelf, true, 10, false},
      {"a job's mark", kJob, true, 20, true},
      {"the same, the job still waiting", kJob, true, 20 + kStale - 1, true},
      {"the same, stood too long: stale", kJob, true, 20 + kStale, false},
      {"another job marks", kNextJob, true, 30 + kStale, true},
      {"that job has died", kNextJob, false, 40 + kStale, false},
      {"taken off", 0, false, 50 + kStale, false},
      {"the first job's pid again, afresh", kJob, true, 60 + kStale, true},
  };
  posix::WantedMarks marks;
  for (const HeedStep &step : steps) {
    SCOPED_TRACE(step.what);
    EXPECT_EQ(marks.Heed(1, step.mark, kSelf, step.running, step.nowMs), step.heeded);
    // The other ports' marks are theirs: LPT1 has none.
    EXPECT_FALSE(marks.Heed(0, 0, kSelf, false, step.nowMs));
  }
  EXPECT_FALSE(marks.Heed(-1, kJob, kSelf, true, 0));
  EXPECT_FALSE(marks.Heed(kPortCount, kJob, kSelf, true, 0));
}

TEST(WantedMarks, OnlyAPidThatRunsCountsAsRunning) {
  EXPECT_TRUE(posix::MarkerRunning(Self()));
  EXPECT_TRUE(posix::MarkerRunning(1));  // another user's process counts too
  EXPECT_FALSE(posix::MarkerRunning(DeadPid()));
  // Never a process group (kill() takes 0 and negative pids for those), nor past pid_max.
  EXPECT_FALSE(posix::MarkerRunning(0));
  EXPECT_FALSE(posix::MarkerRunning(0xFFFFFFFF));
  EXPECT_FALSE(posix::MarkerRunning(0x80000000));
}

TEST(WantedMark, AJobMarksAndUnmarksItsPortAndLeavesOthersMarksAlone) {
  PosixTestEnv env;
  // No table yet: nothing to mark, nothing created, nothing read.
  EXPECT_FALSE(posix::MarkPortWanted(0));
  EXPECT_EQ(StoredMark(env.shmName(), 0), 0xFFFFFFFFu) << "the object was created";
  EXPECT_EQ(posix::WantedMarkReader().Read(0), 0u);

  ASSERT_TRUE(posix::AttachSharedTable());
  const posix::WantedMarkReader reader;
  EXPECT_TRUE(posix::MarkPortWanted(1));
  EXPECT_EQ(StoredMark(env.shmName(), 1), Self());
  EXPECT_EQ(reader.Read(1), Self());
  EXPECT_EQ(reader.Read(0), 0u);
  EXPECT_EQ(reader.Read(2), 0u);
  EXPECT_EQ(reader.Read(-1), 0u);
  EXPECT_EQ(reader.Read(kPortCount), 0u);
  EXPECT_FALSE(posix::MarkPortWanted(kPortCount));

  // The module's edits of the slot (a poll's hold and release, a job's) keep the mark.
  HoldSlot(1, kSomeHandle);
  SetStatusDone(1, 3);
  EXPECT_TRUE(LookAtSlot(1).heldHere);
  EXPECT_EQ(reader.Read(1), Self());
  FreeSlot(1);
  EXPECT_EQ(reader.Read(1), Self());

  posix::UnmarkPortWanted(1);
  EXPECT_EQ(reader.Read(1), 0u);

  // Another job's mark outlives this process's unmark, and is overwritten by its mark.
  StoreMark(env.shmName(), 2, 4242);
  posix::UnmarkPortWanted(2);
  EXPECT_EQ(reader.Read(2), 4242u);
  EXPECT_TRUE(posix::MarkPortWanted(2));
  EXPECT_EQ(reader.Read(2), Self());
  posix::UnmarkPortWanted(2);
  EXPECT_EQ(reader.Read(2), 0u);
}

// A mark set in one process is seen by a holder in another, through its reader opened
// before the mark was made.
TEST(WantedMark, AHolderInAnotherProcessSeesTheMarkBetweenItsReads) {
  PosixTestEnv env;
  ASSERT_TRUE(posix::AttachSharedTable());
  int go[2];
  ASSERT_EQ(pipe(go), 0);
  Child holder([&go](int toParent) {
    close(go[1]);
    HoldSlot(0, kSomeHandle);
    const posix::WantedMarkReader reader;
    Tell(toParent, "held " + std::to_string(reader.Read(0)));
    char byte = 0;
    if (read(go[0], &byte, 1) != 1) {
      return 3;
    }
    const std::uint32_t mark = reader.Read(0);
    FreeSlot(0);
    Tell(toParent, std::to_string(mark));
    return 0;
  });
  close(go[0]);
  ASSERT_TRUE(holder.started());
  ASSERT_EQ(holder.Hear(), "held 0");
  EXPECT_TRUE(posix::MarkPortWanted(0));
  ASSERT_EQ(write(go[1], "g", 1), 1);
  close(go[1]);
  EXPECT_EQ(holder.Hear(), std::to_string(Self()));
  EXPECT_EQ(holder.Wait(), 0);
  posix::UnmarkPortWanted(0);
}

// Only a table that is ours to use is marked or read: not another user's, not one of
// another layout.
TEST(WantedMark, NoMarkGoesIntoOrComesFromATableNotOursToUse) {
  const passwd *nobody = getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  struct Case {
    const char *what;
    uid_t owner;
    mode_t mode;
    bool damagedHeader;
  };
  const Case cases[] = {
      {"another user's", nobody->pw_uid, 0660, false},
      {"of another layout", 0, 0660, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    PosixTestEnv env;
    ASSERT_TRUE(posix::AttachSharedTable());
    posix::DetachPortTable();
    StoreMark(env.shmName(), 0, 4242);
    {
      const UniqueFd fd(shm_open(env.shmName().c_str(), O_RDWR, 0));
      ASSERT_TRUE(fd.valid());
      ASSERT_EQ(fchown(fd.get(), c.owner, static_cast<gid_t>(-1)), 0);
      ASSERT_EQ(fchmod(fd.get(), c.mode), 0);
      if (c.damagedHeader) {
        const std::uint32_t version = posix::kSharedTableVersion + 1;
        ASSERT_EQ(
            pwrite(fd.get(), &version, sizeof version, offsetof(posix::SharedTableHeader, version)),
            sizeof version);
      }
    }
    EXPECT_FALSE(posix::MarkPortWanted(0));
    EXPECT_EQ(posix::WantedMarkReader().Read(0), 0u);
    EXPECT_EQ(StoredMark(env.shmName(), 0), 4242u);
  }
}

}  // namespace
}  // namespace tandril
