// The shared table's object against other users and other writers: whose object is used at
// all, and what a holder lives through when the object changes size or content under it.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "base/unique_fd.h"
#include "port/port_table.h"
#include "ports/shared_table.h"
#include "posix/posix_test_env.h"
#include "support/child_process.h"

namespace tandril {
namespace {

using posixtest::PosixTestEnv;
using testsupport::Child;
using testsupport::Tell;

constexpr auto kSomeHandle = static_cast<PortHandle>(0x4201);

// The object's bytes as another process sees them, without attaching.
std::vector<unsigned char> ObjectBytes(const std::string &name) {
  std::vector<unsigned char> bytes;
  const UniqueFd fd(shm_open(name.c_str(), O_RDONLY, 0));
  struct stat info {};
  if (!fd.valid() || fstat(fd.get(), &info) != 0) {
    return bytes;
  }
  bytes.resize(static_cast<std::size_t>(info.st_size));
  if (pread(fd.get(), bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size())) {
    bytes.clear();
  }
  return bytes;
}

// Becomes the unprivileged user `nobody` for good, keeping `group` as a supplementary group
// (-1: none). False when that cannot be done.
bool BecomeNobody(gid_t group) {
  const passwd *user = getpwnam("nobody");
  if (user == nullptr) {
    return false;
  }
  const gid_t groups[] = {group};
  const int count = group == static_cast<gid_t>(-1) ? 0 : 1;
  return setgroups(static_cast<std::size_t>(count), groups) == 0 && setgid(user->pw_gid) == 0 &&
         setuid(user->pw_uid) == 0 && getuid() == user->pw_uid;
}

// Made first by `nobody`, private to them, as a squatter would.
bool CreateAsNobody(const std::string &name) {
  Child maker([&name](int) {
    if (!BecomeNobody(static_cast<gid_t>(-1))) {
      return 2;
    }
    umask(077);
    const int fd = shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    return fd >= 0 ? 0 : 1;
  });
  return maker.started() && maker.Wait() == 0;
}

// Attaches as `nobody` (in the object's group), and says whether the table is the shared one:
// 1 shared, 0 a table of its own, anything else a failure of the test itself.
int AttachAsNobody(const std::string &name) {
  struct stat info {};
  const gid_t group =
      stat(("/dev/shm" + name).c_str(), &info) == 0 ? info.st_gid : static_cast<gid_t>(-1);
  Child user([group](int) {
    if (!BecomeNobody(group)) {
      return 2;
    }
    return posix::AttachSharedTable() ? 1 : 0;
  });
  return user.started() ? user.Wait() : -1;
}

struct OwnerCase {
  const char *label;
  bool madeByNobody;  // else made by this (root) process
  bool usedByNobody;  // else used by this (root) process
  bool shared;        // the user's table is the object
};

TEST(TableObjectTest, OnlyRootsObjectOrTheUsersOwnIsUsed) {
  ASSERT_EQ(geteuid(), 0u) << "these cases need root, to be another user in a child";
  const OwnerCase cases[] = {
      {"another user's object, used by root", true, false, false},
      {"root's object, used by a user of its group", false, true, true},
      {"the user's own object", true, true, true},
  };
  for (const OwnerCase &c : cases) {
    SCOPED_TRACE(c.label);
    PosixTestEnv env;
    if (c.madeByNobody) {
      ASSERT_TRUE(CreateAsNobody(env.shmName()));
    } else {
      ASSERT_TRUE(posix::AttachSharedTable());
      posix::DetachPortTable();
    }
    const std::vector<unsigned char> before = ObjectBytes(env.shmName());
    if (c.usedByNobody) {
      EXPECT_EQ(AttachAsNobody(env.shmName()), c.shared ? 1 : 0);
      continue;
    }
    HoldSlot(0, kSomeHandle);
    EXPECT_TRUE(LookAtSlot(0).heldHere);
    EXPECT_EQ(posix::UsingSharedTable(), c.shared);
    if (!c.shared) {
      EXPECT_EQ(ObjectBytes(env.shmName()), before) << "an object not ours to use was written";
    }
    FreeSlot(0);
  }
}

struct ChangeCase {
  const char *label;
  std::function<void(int fd)> change;
  bool stillShared;  // the holder goes on sharing the object (else: a table of its own)
};

// A holder in a child holds LPT1 with its status request done; another process changes the
// object; the holder then goes on using the table and releases the port.
TEST(TableObjectTest, AHolderLivesThroughAnyChangeToTheObject) {
  constexpr std::size_t kSlotsAt = offsetof(posix::SharedTable, ports);
  const ChangeCase cases[] = {
      {"cut to nothing", [](int fd) { (void)!ftruncate(fd, 0); }, false},
      {"cut inside the header", [](int fd) { (void)!ftruncate(fd, 8); }, false},
      {"cut inside the slots",
       [](int fd) { (void)!ftruncate(fd, static_cast<off_t>(kSlotsAt + sizeof(PortSlot) + 4)); },
       false},
      {"cut to nothing and grown back zeroed",
       [](int fd) {
         (void)!ftruncate(fd, 0);
         (void)!ftruncate(fd, static_cast<off_t>(posix::kSharedTableSize));
       },
       false},
      {"header overwritten",
       [](int fd) {
         const std::uint32_t junk = 0xA5A5A5A5;
         (void)!pwrite(fd, &junk, sizeof junk, 0);
       },
       false},
      {"grown by a page",
       [](int fd) { (void)!ftruncate(fd, static_cast<off_t>(posix::kSharedTableSize + 4096)); },
       true},
  };
  for (const ChangeCase &c : cases) {
    SCOPED_TRACE(c.label);
    PosixTestEnv env;
    int go[2];
    ASSERT_EQ(pipe(go), 0);
    Child holder([&go](int toParent) {
      close(go[1]);
      HoldSlot(0, kSomeHandle);
      SetStatusDone(0, 5);
      Tell(toParent, posix::UsingSharedTable() ? "held" : "not shared");
      char byte = 0;
      if (read(go[0], &byte, 1) != 1) {
        return 3;
      }
      const SlotState mine = LookAtSlot(0);
      HoldSlot(1, kSomeHandle);
      const bool second = LookAtSlot(1).heldHere;
      FreeSlot(1);
      FreeSlot(0);
      Tell(toParent, std::to_string(mine.heldHere) + std::to_string(mine.statusDone) +
                         std::to_string(second) + std::to_string(LookAtSlot(0).inUse) + " " +
                         (posix::UsingSharedTable() ? "shared" : "own"));
      return 0;
    });
    close(go[0]);
    ASSERT_TRUE(holder.started());
    ASSERT_EQ(holder.Hear(), "held");
    {
      const UniqueFd fd(shm_open(env.shmName().c_str(), O_RDWR, 0));
      ASSERT_TRUE(fd.valid());
      c.change(fd.get());
    }
    ASSERT_EQ(write(go[1], "g", 1), 1);
    close(go[1]);
    // Its hold and its status flag are still its own, and it can take and free ports.
    EXPECT_EQ(holder.Hear(), std::string("1510 ") + (c.stillShared ? "shared" : "own"));
    EXPECT_EQ(holder.Wait(), 0) << "the holder died";
  }
}

// Another process keeps the object's lock for good: edits wait for it once, then go on
// without it, and still reach the shared object.
TEST(TableObjectTest, EditsStillLandWhileAnotherProcessKeepsTheLock) {
  PosixTestEnv env;
  ASSERT_TRUE(posix::AttachSharedTable());
  const UniqueFd other(shm_open(env.shmName().c_str(), O_RDWR, 0));
  ASSERT_TRUE(other.valid());
  ASSERT_EQ(flock(other.get(), LOCK_EX), 0);
  HoldSlot(2, kSomeHandle);
  SetStatusDone(2, 9);
  EXPECT_TRUE(LookAtSlot(2).heldHere);
  EXPECT_TRUE(posix::UsingSharedTable());
  const std::vector<unsigned char> bytes = ObjectBytes(env.shmName());
  ASSERT_EQ(bytes.size(), posix::kSharedTableSize);
  posix::SharedTable table{};
  std::memcpy(&table, bytes.data(), sizeof table);
  EXPECT_EQ(table.ports.slots[2].inUse, 1u);
  EXPECT_EQ(table.ports.slots[2].statusDone, 9u);
  EXPECT_EQ(table.ports.slots[2].holderPid, static_cast<std::uint32_t>(getpid()));
  FreeSlot(2);
}

// As the shipped service runs: root's user in group lp, with no capabilities at all (so it
// can neither read past a file's mode nor change an owner). Says whether the table is the
// shared one: 1 shared, 0 a table of its own, anything else a failure of the test itself.
int AttachAsCapabilitylessRoot(gid_t group) {
  Child service([group](int) {
    if (setgroups(0, nullptr) != 0 || setgid(group) != 0) {
      return 2;
    }
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct none[2] = {};
    if (syscall(SYS_capset, &header, none) != 0) {
      return 3;
    }
    return posix::AttachSharedTable() ? 1 : 0;
  });
  return service.started() ? service.Wait() : -1;
}

// A print job (user lp) made the object before any root process ran. Root uses it as it
// uses its own, so that root's watch and lp's jobs share one table, but only when nobody
// beyond lp and group lp can have opened it for writing; a root that may change owners
// makes it its own (owner root, group lp, 0660), so that lp can no longer change its mode.
TEST(TableObjectTest, RootUsesTheObjectOfUserLpWhenOnlyLpCouldHaveWrittenIt) {
  ASSERT_EQ(geteuid(), 0u) << "these cases need root";
  // Copied at once: each lookup reuses the library's one record.
  const passwd *found = getpwnam("lp");
  ASSERT_NE(found, nullptr);
  const uid_t lp = found->pw_uid;
  found = getpwnam("nobody");
  ASSERT_NE(found, nullptr);
  const uid_t nobody = found->pw_uid;
  const gid_t nobodyGroup = found->pw_gid;
  const group *lpGroup = getgrnam("lp");
  ASSERT_NE(lpGroup, nullptr);
  const gid_t lpGid = lpGroup->gr_gid;
  struct Case {
    const char *label;
    uid_t owner;
    gid_t group;
    mode_t mode;
    int serviceShares;  // the capability-less service in group lp uses it (1) or not (0)
    bool shared;        // root with its capabilities uses it, as its own
  };
  const Case cases[] = {
      {"lp's, group lp, 0660", lp, lpGid, 0660, 1, true},
      // The service may not open it (not in its group), root may.
      {"lp's, its own group not writing, 0600", lp, nobodyGroup, 0600, 0, true},
      {"lp's, another group writing", lp, nobodyGroup, 0660, 0, false},
      {"lp's, world-writable", lp, lpGid, 0666, 0, false},
      {"another user's, group lp", nobody, lpGid, 0660, 0, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    PosixTestEnv env;
    const std::string path = "/dev/shm" + env.shmName();
    {
      const UniqueFd fd(
          shm_open(env.shmName().c_str(), O_RDWR | O_CREAT | O_EXCL, static_cast<mode_t>(0600)));
      ASSERT_TRUE(fd.valid());
      ASSERT_EQ(fchown(fd.get(), c.owner, c.group), 0);
      ASSERT_EQ(fchmod(fd.get(), c.mode), 0);
    }
    EXPECT_EQ(AttachAsCapabilitylessRoot(lpGid), c.serviceShares);
    struct stat info {};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, c.owner) << "the service changed the owner";

    HoldSlot(0, kSomeHandle);
    EXPECT_EQ(posix::UsingSharedTable(), c.shared);
    FreeSlot(0);
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    if (c.shared) {
      EXPECT_EQ(info.st_uid, 0u);
      EXPECT_EQ(info.st_gid, lpGid);
      EXPECT_EQ(info.st_mode & 07777, 0660u);
      // lp's jobs go on using it (root's object, in their group).
      EXPECT_EQ(AttachAsNobody(env.shmName()), 1) << "a user of group lp";
    } else {
      EXPECT_EQ(info.st_uid, c.owner) << "an object not ours was taken over";
      EXPECT_EQ(info.st_mode & 07777, c.mode);
    }
  }
}

}  // namespace
}  // namespace tandril
