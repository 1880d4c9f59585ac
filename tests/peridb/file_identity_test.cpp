// What sits at the database's path, and what a host's process does around it: a device node
// or FIFO named as the database, the file deleted or replaced while open, and a fork while
// another thread waits for a locked file.
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "peridb/db_fixture.h"
#include "support/child_process.h"

namespace tandril::peridb_test {
namespace {

using FileIdentity = DbTest;

bool Exists(const fs::path &path) {
  std::error_code ignored;
  return fs::exists(fs::symlink_status(path, ignored));
}

TEST_F(FileIdentity, AnythingButARegularFileIsRefusedBeforeItIsTouched) {
  struct Case {
    const char *what;
    fs::path path;
    bool (*make)(const fs::path &);
  };
  const Case cases[] = {
      {"a character device", dir_ / "null",
       [](const fs::path &p) { return mknod(p.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0; }},
      {"a FIFO", dir_ / "fifo", [](const fs::path &p) { return mkfifo(p.c_str(), 0600) == 0; }},
      {"a directory", dir_ / "directory",
       [](const fs::path &p) { return mkdir(p.c_str(), 0700) == 0; }},
      {"a link to a device", dir_ / "link",
       [](const fs::path &p) { return symlink("/dev/null", p.c_str()) == 0; }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    if (!c.make(c.path)) {
      ADD_FAILURE() << "cannot make " << c.path << ": " << std::strerror(errno);
      continue;
    }
    // In a child with a deadline: opening a FIFO for its header would wait for ever.
    const int code = RunInChild([&] {
      alarm(10);
      const int opened = DBOpen(c.path.c_str());
      if (opened != DB_ERROR_OPEN) {
        return 1;
      }
      if (std::string(DBLastError()).find("not a regular file") == std::string::npos) {
        return 2;
      }
      return DBAddEntry(0, "Model", "LPT1", "Tandril") == 0 ? 0 : 3;
    });
    EXPECT_EQ(code, 0);
    for (const char *suffix : {"-journal", "-wal", "-shm"}) {
      EXPECT_FALSE(Exists(c.path.string() + suffix)) << suffix;
    }
  }
}

TEST_F(FileIdentity, ADeletedFileIsNoticedAndTheNextRegistrationLandsAtThePath) {
  ASSERT_NE(Add("Model before", "LPT1"), 0u) << DBLastError();
  for (const char *suffix : {"", "-wal", "-shm"}) {
    fs::remove(db_.string() + suffix);
  }
  EXPECT_EQ(Total(), 0u);
  const PeripheralId after = Add("Model after", "LPT2");
  ASSERT_NE(after, 0u) << DBLastError();
  DBClose();
  ASSERT_TRUE(Exists(db_));
  EXPECT_EQ(RawNumber(db_, "SELECT count(*) FROM peripherals"), 1);
  EXPECT_EQ(RawNumber(db_, "SELECT count(*) FROM peripherals WHERE port = 'LPT2'"), 1);
}

TEST_F(FileIdentity, AFileRecreatedByAnotherProcessIsReadAndWrittenThere) {
  const PeripheralId mine = Add("Model here", "LPT1");
  ASSERT_EQ(mine, 1u) << DBLastError();
  // The files are removed and another process makes a new database there, whose identifier
  // 1 is another printer.
  for (const char *suffix : {"", "-wal", "-shm"}) {
    fs::remove(db_.string() + suffix);
  }
  ASSERT_EQ(
      RunInChild([&] {
        if (DBOpen(db_.c_str()) != DB_OK || DBAddEntry(0, "Model there", "LPT3", "Tandril") != 1) {
          return 1;
        }
        DBClose();
        return 0;
      }),
      0);

  EXPECT_EQ(Name(1), "Model there");
  EXPECT_EQ(Total(), 1u);
  const PeripheralId again = Add("Model here", "LPT1");
  EXPECT_EQ(again, 2u) << DBLastError();
  DBClose();
  EXPECT_EQ(RawNumber(db_, "SELECT count(*) FROM peripherals"), 2);
}

TEST_F(FileIdentity, AChildForkedWhileAThreadWaitsOnALockedFileCanUseTheDatabase) {
  const PeripheralId first = Add("Model first");
  ASSERT_NE(first, 0u) << DBLastError();
  // Another process holds the write lock, so a registration here waits out the busy timeout
  // inside the library.
  testsupport::Child holder([&](int toParent) {
    sqlite3 *db = nullptr;
    if (sqlite3_open(db_.c_str(), &db) != SQLITE_OK ||
        sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) {
      return 2;
    }
    testsupport::Tell(toParent, "L");
    pause();
    return 0;
  });
  ASSERT_TRUE(holder.started());
  ASSERT_EQ(holder.Hear(), "L");

  DBSetBusyTimeout(1500);
  std::thread waiter([&] { (void)Add("Model waiting", "LPT2"); });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // into the busy wait
  const int code = RunInChild([&] {
    alarm(20);  // a child that deadlocks is killed and the test fails
    char name[DB_NAME_SIZE] = "";
    if (DBGetName(first, name) != 1 || std::string(name) != "Model first") {
      return 1;
    }
    return DBGetList(DB_LIST_ALL)->count >= 1 ? 0 : 2;
  });
  holder.Kill();
  waiter.join();
  EXPECT_EQ(code, 0) << "the child did not come back from the database";
}

}  // namespace
}  // namespace tandril::peridb_test
