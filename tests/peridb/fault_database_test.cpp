// The database when things go wrong under it: a disk that fills up, a writer killed in the
// middle of its transaction, pages damaged behind its back. A registration that cannot be
// made returns 0; what was stored before stays stored and readable; nothing crashes.
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <string>

#include "peridb/db_fixture.h"
#include "support/shared_memory.h"

namespace tandril::peridb_test {
namespace {

using DatabaseFaults = DbTest;

// Long enough that a few rows need a fresh page each.
std::string LongName(int i) {
  return "Model " + std::to_string(i) + " " + std::string(900, static_cast<char>('a' + i % 26));
}

// What DBGetName gives back of a long name: it is cut to the 128-byte buffer.
std::string NameAsRead(const std::string &name) {
  return name.substr(0, DB_NAME_SIZE - 1);
}

int64_t FileSize(const fs::path &path) {
  std::error_code error;
  const auto size = fs::file_size(path, error);
  return error ? 0 : static_cast<int64_t>(size);
}

std::string IntegrityOf(const fs::path &path) {
  sqlite3 *db = nullptr;
  std::string verdict = "cannot open";
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt *statement = nullptr;
    if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &statement, nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW) {
      verdict = reinterpret_cast<const char *>(sqlite3_column_text(statement, 0));
    }
    sqlite3_finalize(statement);
  }
  sqlite3_close(db);
  return verdict;
}

// What the child reports back through shared memory.
struct FullDiskOutcome {
  int stored = 0;               // registrations that returned an identifier
  PeripheralId ids[64] = {};    // ... and their identifiers, in order
  char refusedError[256] = "";  // DBLastError for the registration that hit the limit
  uint32_t listedAfterRefusal = 0;
  PeripheralId afterSpace = 0;  // a registration once the limit is lifted again
  char earlierName[DB_NAME_SIZE] = "";
};

TEST_F(DatabaseFaults, AFullDiskRefusesTheRegistrationAndKeepsEverythingStored) {
  const PeripheralId first = Add("Model before");
  ASSERT_NE(first, 0u) << DBLastError();
  DBClose();
  auto *out = testsupport::MapShared<FullDiskOutcome>();
  ASSERT_NE(out, nullptr);
  const fs::path wal = db_.string() + "-wal";
  // A little room past what the files take now: a few long rows fit, then the disk is full.
  const rlim_t limit = static_cast<rlim_t>(std::max(FileSize(db_), FileSize(wal)) + 16 * 1024);

  const int code = RunInChild([&] {
    signal(SIGXFSZ, SIG_IGN);  // a write past the limit then fails with EFBIG
    if (DBOpen(db_.c_str()) != DB_OK) {
      return 2;
    }
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    rlimit tight = old;
    tight.rlim_cur = limit;
    if (setrlimit(RLIMIT_FSIZE, &tight) != 0) {
      return 3;
    }
    for (int i = 0; i < 64; ++i) {
      const std::string name = LongName(i);
      const PeripheralId id = DBAddEntry(0, name.c_str(), "LPT2", "Tandril");
      if (id == 0) {
        std::snprintf(out->refusedError, sizeof out->refusedError, "%s", DBLastError());
        break;
      }
      out->ids[out->stored++] = id;
    }
    out->listedAfterRefusal = DBGetList(DB_LIST_ALL)->count;
    DBGetName(first, out->earlierName);
    if (setrlimit(RLIMIT_FSIZE, &old) != 0) {
      return 4;
    }
    out->afterSpace = DBAddEntry(0, "Model after", "LPT3", "Tandril");
    return 0;
  });
  ASSERT_EQ(code, 0);
  ASSERT_LT(out->stored, 64) << "the limit never bit";
  EXPECT_STRNE(out->refusedError, "");
  // The refused row is not half there: the list holds exactly what was stored.
  EXPECT_EQ(out->listedAfterRefusal, static_cast<uint32_t>(out->stored + 1));
  EXPECT_STREQ(out->earlierName, "Model before");
  EXPECT_NE(out->afterSpace, 0u) << "registration did not recover once there was room";

  ASSERT_EQ(DBOpen(db_.c_str()), DB_OK) << DBLastError();
  EXPECT_EQ(IntegrityOf(db_), "ok");
  EXPECT_EQ(Name(first), "Model before");
  for (int i = 0; i < out->stored; ++i) {
    EXPECT_EQ(Name(out->ids[i]), NameAsRead(LongName(i))) << i;
  }
  EXPECT_EQ(Name(out->afterSpace), "Model after");
  EXPECT_EQ(Total(), static_cast<uint32_t>(out->stored + 2));
  testsupport::UnmapShared(out);
}

TEST_F(DatabaseFaults, AWriterKilledInItsTransactionLeavesNothingHalfDone) {
  const PeripheralId kept = Add("Model kept");
  ASSERT_NE(kept, 0u) << DBLastError();
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t writer = fork();
  ASSERT_GE(writer, 0);
  if (writer == 0) {
    close(ready[0]);
    sqlite3 *db = nullptr;
    if (sqlite3_open(db_.c_str(), &db) != SQLITE_OK ||
        sqlite3_exec(db,
                     "BEGIN IMMEDIATE;"
                     "INSERT INTO peripherals (name, port, type, first_seen, last_seen)"
                     " VALUES ('Model half', 'LPT1', 'Tandril', 1, 1);"
                     "UPDATE peripherals SET name = name || ' mangled';",
                     nullptr, nullptr, nullptr) != SQLITE_OK) {
      _exit(2);
    }
    (void)!write(ready[1], "W", 1);
    pause();  // killed here, the transaction open and its pages written
    _exit(0);
  }
  close(ready[1]);
  char byte = 0;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  close(ready[0]);
  kill(writer, SIGKILL);
  int status = 0;
  ASSERT_EQ(waitpid(writer, &status, 0), writer);
  ASSERT_TRUE(WIFSIGNALED(status));

  // The same connection, and a fresh one, see the file as it was before the writer began.
  EXPECT_EQ(Name(kept), "Model kept");
  EXPECT_EQ(Total(), 1u);
  const PeripheralId next = Add("Model next");
  EXPECT_NE(next, 0u) << DBLastError();
  DBClose();
  ASSERT_EQ(DBOpen(db_.c_str()), DB_OK) << DBLastError();
  EXPECT_EQ(Name(kept), "Model kept");
  EXPECT_EQ(Name(next), "Model next");
  EXPECT_EQ(Total(), 2u);
  EXPECT_EQ(IntegrityOf(db_), "ok");
}

TEST_F(DatabaseFaults, DamagedPagesRefuseRegistrationAndAreNeverWritten) {
  std::map<PeripheralId, std::string> stored;
  for (int i = 0; i < 40; ++i) {
    const PeripheralId id = Add(LongName(i));
    ASSERT_NE(id, 0u) << DBLastError();
    stored[id] = LongName(i);
  }
  DBClose();
  RawExec(db_, "PRAGMA wal_checkpoint(TRUNCATE)");
  const int64_t pageSize = RawNumber(db_, "PRAGMA page_size");
  ASSERT_GT(pageSize, 0);
  std::string bytes = ReadBytes(db_);
  ASSERT_GT(static_cast<int64_t>(bytes.size()), 4 * pageSize);

  struct Damage {
    const char *what;
    int64_t from, to;  // byte range overwritten
    char fill;
  };
  const int64_t size = static_cast<int64_t>(bytes.size());
  const Damage damages[] = {
      {"every page but the first, zeroed", pageSize, size, '\0'},
      {"every page but the first, garbage", pageSize, size, '\xA7'},
      {"the second page's header", pageSize, pageSize + 12, '\xFF'},
      {"the last page", size - pageSize, size, '\x5A'},
      {"the schema page's body", 100, pageSize, '\x33'},
  };
  for (const Damage &damage : damages) {
    SCOPED_TRACE(damage.what);
    std::string damaged = bytes;
    std::memset(damaged.data() + damage.from, damage.fill,
                static_cast<size_t>(damage.to - damage.from));
    const fs::path file = dir_ / "damaged.db";
    fs::remove(file.string() + "-wal");
    fs::remove(file.string() + "-shm");
    WriteBytes(file, damaged);

    // Whether the damage shows at open or only later, no call may crash, every getter
    // leaves a terminated text, and the registration fails without writing.
    (void)DBOpen(file.c_str());
    const PeripheralList *list = DBGetList(DB_LIST_ALL);
    ASSERT_NE(list, nullptr);
    uint32_t walked = 0;
    for (const PeripheralNode *node = list->head; node != nullptr && walked <= list->count;
         node = node->next) {
      ++walked;
      char name[DB_NAME_SIZE];
      std::memset(name, 'x', sizeof name);
      DBGetName(node->value, name);
      EXPECT_NE(std::memchr(name, '\0', sizeof name), nullptr);
    }
    EXPECT_EQ(walked, list->count);
    char port[DB_LOCAL_PORT_SIZE];
    uint32_t portSize = sizeof port;
    DBGetLocalPort(1, port, &portSize);
    EXPECT_LE(portSize, sizeof port);
    EXPECT_EQ(Add("Model new", "LPT3"), 0u);
    EXPECT_NE(std::string(DBLastError()).find("damaged"), std::string::npos) << DBLastError();
    DBClose();
    EXPECT_EQ(ReadBytes(file), damaged) << "a damaged file was written to";
  }
  // The undamaged original is still whole.
  ASSERT_EQ(DBOpen(db_.c_str()), DB_OK) << DBLastError();
  for (const auto &[id, name] : stored) {
    EXPECT_EQ(Name(id), NameAsRead(name));
  }
}

}  // namespace
}  // namespace tandril::peridb_test
