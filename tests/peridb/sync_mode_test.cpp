// What waits for the disk on a file: reports commit without it, registrations and removals
// with it, whatever reports the connection made before them.
#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <string>

#include "peridb/db_fixture.h"

namespace {

std::atomic<int> diskWaits{0};

}  // namespace

// This program's own fdatasync and fsync come first for the libraries it loads (exported,
// whatever the build's default visibility): each call is counted and passed on.
extern "C" __attribute__((visibility("default"))) int fdatasync(int fd) {
  using Call = int (*)(int);
  static const Call real = reinterpret_cast<Call>(dlsym(RTLD_NEXT, "fdatasync"));
  ++diskWaits;
  return real(fd);
}

extern "C" __attribute__((visibility("default"))) int fsync(int fd) {
  using Call = int (*)(int);
  static const Call real = reinterpret_cast<Call>(dlsym(RTLD_NEXT, "fsync"));
  ++diskWaits;
  return real(fd);
}

namespace tandril::peridb_test {
namespace {

using SyncMode = DbTest;

StatusRecord Ready(int64_t at, uint32_t code) {
  StatusRecord status{};
  status.until = at;
  status.present = DB_STATUS_CODE | DB_STATUS_DISPLAY | DB_STATUS_ONLINE;
  status.code = code;
  status.online = 1;
  std::snprintf(status.display, sizeof status.display, "READY %u", code);
  std::snprintf(status.heldBy, sizeof status.heldBy, "cups job 7");
  return status;
}

TEST_F(SyncMode, ReportsWaitForNoDiskAndEveryChangeAfterThemIsOnTheDisk) {
  if (OnServer()) {
    GTEST_SKIP() << "the synchronous modes are the file store's";
  }
  const PeripheralId id = Add("ZQ Marlin");
  ASSERT_NE(id, 0u) << DBLastError();
  // Twice: after a change, the reports of the same connection go back to not waiting.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    diskWaits = 0;
    const StatusRecord first = Ready(1000 + round, 10001);
    const StatusRecord second = Ready(1001 + round, 10002);
    ASSERT_EQ(DBRecordStatus(id, &first), DB_OK) << DBLastError();
    ASSERT_EQ(DBRecordStatus(id, &second), DB_OK) << DBLastError();
    ASSERT_EQ(DBRecordCounter(id, 100 + round, 1002 + round), DB_OK) << DBLastError();
    EXPECT_EQ(diskWaits.load(), 0);

    // A registration between reports, then a removal: each is on the disk at its return.
    const PeripheralId other = Add("ZQ Heron " + std::to_string(round));
    ASSERT_NE(other, 0u) << DBLastError();
    EXPECT_GE(diskWaits.load(), 1);
    const StatusRecord third = Ready(1003 + round, 10003);
    ASSERT_EQ(DBRecordStatus(other, &third), DB_OK) << DBLastError();
    diskWaits = 0;
    ASSERT_EQ(DBRemoveEntry(other), DB_OK) << DBLastError();
    EXPECT_GE(diskWaits.load(), 1);
  }
}

}  // namespace
}  // namespace tandril::peridb_test
