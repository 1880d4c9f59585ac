#include "ports/shared_table.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "base/unique_fd.h"
#include "platform/platform.h"
#include "port/port_table.h"
#include "posix/posix_test_env.h"
#include "support/child_process.h"

namespace tandril {
namespace {

using posixtest::PosixTestEnv;
using posixtest::ScopedEnv;
using testsupport::Child;
using testsupport::Tell;

constexpr auto kSomeHandle = static_cast<PortHandle>(0x4201);

std::string ShmFile(const std::string &name) {
  return "/dev/shm" + name;
}

// The object's bytes as another process sees them, without attaching.
std::vector<unsigned char> ObjectBytes(const std::string &name) {
  std::vector<unsigned char> bytes;
  const int fd = shm_open(name.c_str(), O_RDONLY, 0);
  if (fd < 0) {
    return bytes;
  }
  struct stat info {};
  fstat(fd, &info);
  bytes.resize(static_cast<std::size_t>(info.st_size));
  if (pread(fd, bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size())) {
    bytes.clear();
  }
  close(fd);
  return bytes;
}

std::string Describe(const SlotState &slot) {
  return std::to_string(slot.inUse) + std::to_string(slot.heldHere) + " " +
         std::to_string(static_cast<std::uint64_t>(slot.handle)) + " " +
         std::to_string(slot.statusDone);
}

TEST(SharedTableTest, ASlotHeldInOneProcessIsHeldInAnotherWhichNeverGetsItsHandle) {
  PosixTestEnv env;
  HoldSlot(0, kSomeHandle);
  SetStatusDone(1, 7);
  ASSERT_TRUE(posix::UsingSharedTable());
  Child child([](int toParent) {
    Tell(toParent, Describe(LookAtSlot(0)) + "|" + Describe(LookAtSlot(1)));
    return posix::UsingSharedTable() ? 0 : 1;
  });
  ASSERT_TRUE(child.started());
  // Held by us, seen held there, without our handle; the status flag is shared too.
  EXPECT_EQ(child.Hear(), "10 0 0|00 0 7");
  EXPECT_EQ(child.Wait(), 0);
  const SlotState mine = LookAtSlot(0);
  EXPECT_TRUE(mine.heldHere);
  EXPECT_EQ(mine.handle, kSomeHandle);
}

TEST(SharedTableTest, AKilledHoldersSlotIsFreedWhenNextLookedAt) {
  PosixTestEnv env;
  EXPECT_FALSE(LookAtSlot(1).inUse);  // attached: we keep the table alive
  Child holder([](int toParent) {
    HoldSlot(1, kSomeHandle);
    Tell(toParent, "held");
    pause();
    return 0;
  });
  ASSERT_TRUE(holder.started());
  ASSERT_EQ(holder.Hear(), "held");
  const SlotState held = LookAtSlot(1);
  EXPECT_TRUE(held.inUse);
  EXPECT_FALSE(held.heldHere);
  EXPECT_EQ(held.handle, PortHandle::kNone);
  holder.Kill();
  EXPECT_FALSE(LookAtSlot(1).inUse);
  // Freed in the shared memory itself, not only in our view of it.
  const std::vector<unsigned char> bytes = ObjectBytes(env.shmName());
  ASSERT_EQ(bytes.size(), posix::kSharedTableSize);
  posix::SharedTable table{};
  std::memcpy(&table, bytes.data(), sizeof table);
  EXPECT_EQ(table.ports.slots[1].inUse, 0u);
  EXPECT_EQ(table.ports.slots[1].holderPid, 0u);
  EXPECT_EQ(table.ports.slots[1].handle, 0u);
}

TEST(SharedTableTest, ATableLeftByProcessesThatAllEndedStartsZeroed) {
  PosixTestEnv env;
  // The test process itself stays off this table until the end.
  const std::function<int(int)> leaveBehind[] = {
      [](int) {  // killed with the port held
        HoldSlot(0, kSomeHandle);
        SetStatusDone(0, 1);
        raise(SIGKILL);
        return 0;
      },
      [](int) {  // ends normally, detaching on the way out
        HoldSlot(2, kSomeHandle);
        SetStatusDone(2, 1);
        posix::DetachPortTable();
        return 0;
      },
  };
  for (const auto &body : leaveBehind) {
    Child first(body);
    ASSERT_TRUE(first.started());
    (void)first.Wait();
    Child next([](int toParent) {
      Tell(toParent, Describe(LookAtSlot(0)) + "|" + Describe(LookAtSlot(2)));
      return 0;
    });
    ASSERT_TRUE(next.started());
    EXPECT_EQ(next.Hear(), "00 0 0|00 0 0");
    EXPECT_EQ(next.Wait(), 0);
  }
  // While someone stays attached, the table is kept: statusDone survives a newcomer.
  SetStatusDone(1, 3);
  Child newcomer([](int toParent) {
    posix::DetachPortTable();  // drop what fork() handed down; attach as a new process
    Tell(toParent, Describe(LookAtSlot(1)));
    return 0;
  });
  ASSERT_TRUE(newcomer.started());
  EXPECT_EQ(newcomer.Hear(), "00 0 3");
  EXPECT_EQ(newcomer.Wait(), 0);
}

// How many descriptors of this process are open on the object `name`.
int DescriptorsOn(const std::string &name) {
  int count = 0;
  const std::string target = ShmFile(name);
  for (const auto &entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    count += std::filesystem::read_symlink(entry.path(), error) == target ? 1 : 0;
  }
  return count;
}

// Another holder of the object's lock: its own open of the object, as another process's
// would be. An attach waits for it, up to a second, then uses a table of its own.
UniqueFd HoldTheObjectsLock(const std::string &name) {
  UniqueFd fd(shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (fd.valid() && flock(fd.get(), LOCK_EX) != 0) {
    fd.reset();
  }
  return fd;
}

// Waits until `count` descriptors of this process are open on the object; an attaching
// thread opens it before it waits for its lock.
void AwaitDescriptorsOn(const std::string &name, int count) {
  for (int i = 0; i < 2000 && DescriptorsOn(name) < count; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(DescriptorsOn(name), count);
}

TEST(SharedTableTest, AChildForkedWhileAnotherThreadWaitsToAttachCanUseTheModule) {
  PosixTestEnv env;
  const UniqueFd other = HoldTheObjectsLock(env.shmName());
  ASSERT_TRUE(other.valid());
  std::thread waiter([] { (void)LookAtSlot(0); });
  AwaitDescriptorsOn(env.shmName(), 2);

  Child child([](int toParent) {
    HoldSlot(1, kSomeHandle);
    Tell(toParent, Describe(LookAtSlot(1)));
    return 0;
  });
  ASSERT_TRUE(child.started());
  // The child's own attach waits for the lock as well, a second at most; the bound only
  // tells a slow machine from a child that never comes back.
  int status = -1;
  const bool exited = child.ExitsWithin(std::chrono::seconds(10), status);
  waiter.join();
  ASSERT_TRUE(exited) << "the child hung in its first call";
  EXPECT_EQ(status, 0);
  EXPECT_EQ(child.Hear(), "11 " + std::to_string(static_cast<std::uint64_t>(kSomeHandle)) + " 0");
}

TEST(SharedTableTest, ThreadsThatWaitToAttachTogetherAllGetTheOneTable) {
  PosixTestEnv env;
  const UniqueFd other = HoldTheObjectsLock(env.shmName());
  ASSERT_TRUE(other.valid());
  std::vector<std::thread> threads;
  for (int i = 0; i < kPortCount; ++i) {
    threads.emplace_back([i] { SetStatusDone(i, 10u + static_cast<std::uint32_t>(i)); });
  }
  // One of them waits for the lock on an open of its own, the others behind it; then the
  // lock comes free.
  AwaitDescriptorsOn(env.shmName(), 2);
  ASSERT_EQ(flock(other.get(), LOCK_UN), 0);
  for (std::thread &thread : threads) {
    thread.join();
  }
  EXPECT_TRUE(posix::UsingSharedTable());
  // One descriptor kept, and every thread's edit is in the shared object.
  EXPECT_EQ(DescriptorsOn(env.shmName()), 2);
  const std::vector<unsigned char> bytes = ObjectBytes(env.shmName());
  ASSERT_EQ(bytes.size(), posix::kSharedTableSize);
  posix::SharedTable table{};
  std::memcpy(&table, bytes.data(), sizeof table);
  for (int i = 0; i < kPortCount; ++i) {
    EXPECT_EQ(table.ports.slots[i].statusDone, 10u + static_cast<std::uint32_t>(i)) << i;
  }
}

TEST(SharedTableTest, TheObjectIsNeverWorldWritable) {
  PosixTestEnv env;
  const mode_t old = umask(0);
  const bool shared = LookAtSlot(0).inUse || posix::UsingSharedTable();
  umask(old);
  ASSERT_TRUE(shared);
  struct stat info {};
  ASSERT_EQ(stat(ShmFile(env.shmName()).c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0660u);
  if (geteuid() == 0) {
    if (const group *lp = getgrnam("lp")) {
      EXPECT_EQ(info.st_gid, lp->gr_gid);
    }
  }
}

TEST(SharedTableTest, AWorldWritableObjectOfOursIsMadePrivateBeforeUse) {
  PosixTestEnv env;
  const int fd = shm_open(env.shmName().c_str(), O_RDWR | O_CREAT | O_EXCL, 0666);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(fchmod(fd, 0666), 0);
  close(fd);
  HoldSlot(0, kSomeHandle);
  EXPECT_TRUE(posix::UsingSharedTable());
  struct stat info {};
  ASSERT_EQ(stat(ShmFile(env.shmName()).c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0007, 0u);
}

struct TamperCase {
  const char *label;
  std::function<void(int fd)> tamper;
  bool usable;  // the object is still ours to share
};

TEST(SharedTableTest, ATamperedObjectIsNeverReadOutOfBounds) {
  const TamperCase cases[] = {
      {"too small", [](int fd) { (void)!ftruncate(fd, 24); }, false},
      {"one byte short",
       [](int fd) { (void)!ftruncate(fd, static_cast<off_t>(posix::kSharedTableSize - 1)); },
       false},
      {"too large",
       [](int fd) { (void)!ftruncate(fd, static_cast<off_t>(posix::kSharedTableSize + 4096)); },
       false},
      {"garbage header",
       [](int fd) {
         (void)!ftruncate(fd, static_cast<off_t>(posix::kSharedTableSize));
         const std::vector<unsigned char> junk(posix::kSharedTableSize, 0xA5);
         (void)!pwrite(fd, junk.data(), junk.size(), 0);
       },
       false},
      {"wrong version",
       [](int fd) {
         posix::SharedTable table{};
         table.header = {posix::kSharedTableMagic, posix::kSharedTableVersion + 1,
                         static_cast<std::uint32_t>(posix::kSharedTableSize), posix::kMaxAttachers};
         (void)!pwrite(fd, &table, sizeof table, 0);
       },
       false},
      {"right header, garbage slots and attachers",
       [](int fd) {
         std::vector<unsigned char> junk(posix::kSharedTableSize, 0xFF);
         const posix::SharedTableHeader header{posix::kSharedTableMagic, posix::kSharedTableVersion,
                                               static_cast<std::uint32_t>(posix::kSharedTableSize),
                                               posix::kMaxAttachers};
         std::memcpy(junk.data(), &header, sizeof header);
         (void)!pwrite(fd, junk.data(), junk.size(), 0);
       },
       true},
  };
  for (const TamperCase &c : cases) {
    SCOPED_TRACE(c.label);
    PosixTestEnv env;
    const int fd = shm_open(env.shmName().c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    c.tamper(fd);
    close(fd);
    const std::vector<unsigned char> before = ObjectBytes(env.shmName());
    for (int index = 0; index < kPortCount; ++index) {
      // Garbage holders are not alive: their slots read as free.
      const SlotState slot = LookAtSlot(index);
      EXPECT_FALSE(slot.inUse) << index;
      EXPECT_FALSE(slot.heldHere) << index;
    }
    EXPECT_EQ(posix::UsingSharedTable(), c.usable);
    HoldSlot(2, kSomeHandle);
    EXPECT_TRUE(LookAtSlot(2).heldHere);
    FreeSlot(2);
    if (!c.usable) {
      EXPECT_EQ(ObjectBytes(env.shmName()), before) << "an object that is not ours was written";
    }
  }
}

TEST(SharedTableTest, AnInvalidNameGivesATableOfOurOwnAndCreatesNothing) {
  const std::string tooLong = "/" + std::string(posix::kSharedTableNameMax + 1, 'n');
  for (const std::string &name : {std::string("tandril-no-slash"), std::string("/"),
                                  std::string("/a/b"), std::string("/.."), tooLong}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(posix::ValidSharedTableName(name));
    PosixTestEnv env;
    ScopedEnv shm("TANDRIL_SHM_NAME", name);
    posix::DetachPortTable();
    HoldSlot(0, kSomeHandle);
    EXPECT_TRUE(LookAtSlot(0).heldHere);
    EXPECT_FALSE(posix::UsingSharedTable());
    // Nothing was created under any reading of the name ("/" and "/.." are directories).
    const std::string file = "/dev/shm/" + (name.front() == '/' ? name.substr(1) : name);
    struct stat info {};
    EXPECT_TRUE(stat(file.c_str(), &info) != 0 || S_ISDIR(info.st_mode)) << file;
    FreeSlot(0);
    posix::DetachPortTable();
  }
  EXPECT_TRUE(posix::ValidSharedTableName("/tandril-ports"));
  EXPECT_TRUE(posix::ValidSharedTableName("/" + std::string(posix::kSharedTableNameMax, 'n')));
}

}  // namespace
}  // namespace tandril
