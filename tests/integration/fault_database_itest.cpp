// Enumeration through the real module when the database will not take a registration:
// locked by another writer, read-only, damaged, or refusing one port's row. Each refused
// registration leaves its port unreported while the others still are, and what the
// database held before is still there, unchanged.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/syscall.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <iterator>
#include <string>

#include "fault_module.h"
#include "support/file_mode_override.h"
#include "support/raw_sqlite.h"

namespace tandril::faulttest {
namespace {

using testcommon::DropFileModeOverride;

using testsupport::Child;
using testsupport::RawSqlite;
using testsupport::Tell;
using testsupport::TestEnvironment;
using testsupport::VPrinterMount;

const std::string kModels[kPortCount] = {"Plain One", "Plain Two", "Plain Three"};

std::string Describe(const std::vector<Entry> &entries) {
  std::string text;
  for (const Entry &entry : entries) {
    text += std::to_string(entry.id) + ":" + entry.name + "@" + entry.port + "/" + entry.type + ";";
  }
  return text;
}

std::string ReadBytes(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Runs `body` on a freshly loaded module in a child and hands back what it told.
std::string InModule(const std::function<std::string(Module &)> &body) {
  Child child([&](int toParent) {
    Module module;
    if (!module.Load()) {
      return 2;
    }
    Tell(toParent, body(module));
    return Leaked() ? 9 : 0;
  });
  const std::string told = child.Hear();
  EXPECT_EQ(child.Wait(), 0);
  return told;
}

struct DbFault {
  const char *label;
  // Done to the file from outside before the enumeration; false: could not.
  std::function<bool(const std::string &db)> before;
  // Done in the enumerating process before it loads the module.
  std::function<bool()> inChild;
  std::string reported;  // the ports whose identifiers the enumeration reports
  bool entriesKept;      // the stored entries read back as before
};

TEST(DatabaseFaultTest, ARefusedRegistrationLeavesOnlyItsPortUnreported) {
  VPrinterMount printer;
  ASSERT_TRUE(printer.ok()) << printer.error();
  const RawSqlite sqlite;
  ASSERT_NE(sqlite.lib, nullptr) << dlerror();
  const DbFault faults[] = {
      {"a trigger refuses the second port's row",
       [&](const std::string &db) {
         return sqlite.Run(db,
                           "CREATE TRIGGER refuse_insert BEFORE INSERT ON peripherals"
                           " WHEN NEW.port = 'LPT2' BEGIN SELECT RAISE(ABORT, 'no'); END;"
                           "CREATE TRIGGER refuse_update BEFORE UPDATE ON peripherals"
                           " WHEN NEW.port = 'LPT2' BEGIN SELECT RAISE(ABORT, 'no'); END;");
       },
       [] { return true; }, "13", true},
      {"the file and its directory are read-only",
       [](const std::string &db) {
         namespace fs = std::filesystem;
         std::error_code error;
         fs::permissions(db, fs::perms(0444), error);
         fs::permissions(fs::path(db).parent_path(), fs::perms(0555), error);
         return !error;
       },
       [] { return DropFileModeOverride(); }, "", true},
      {"every page but the first is damaged",
       [](const std::string &db) { return testsupport::DamageAllButFirstPage(db); },
       [] { return true; }, "", false},
  };
  for (const DbFault &fault : faults) {
    SCOPED_TRACE(fault.label);
    TestEnvironment env;
    env.WriteRegistry(true, false, &printer);
    for (int i = 0; i < kPortCount; ++i) {
      ASSERT_TRUE(printer.SetDeviceId(i, "MFG:Other;MDL:" + kModels[i] + ";CMD:PJL;"));
      ASSERT_TRUE(printer.SetPjl(i, false));
    }
    // Registered once while all is well; the database file is closed again afterwards.
    const std::string stored = InModule([](Module &module) {
      (void)module.Enumerate();
      return Describe(module.Entries());
    });
    ASSERT_EQ(stored,
              "1:Plain One@LPT1/Tandril;2:Plain Two@LPT2/Tandril;3:Plain Three@LPT3/Tandril;");
    const std::string dbPath = env.dbPath();
    ASSERT_TRUE(sqlite.Run(dbPath, "PRAGMA wal_checkpoint(TRUNCATE)"));
    ASSERT_TRUE(fault.before(dbPath));
    const std::string bytes = ReadBytes(dbPath);

    Child child([&](int toParent) {
      if (!fault.inChild()) {
        return 3;
      }
      Module module;
      if (!module.Load()) {
        return 2;
      }
      std::string ports;
      for (const PeripheralId id : module.Enumerate()) {
        ports += std::to_string(id);
      }
      Tell(toParent, "reported " + ports);
      return Leaked() ? 9 : 0;
    });
    EXPECT_EQ(child.Hear(), "reported " + fault.reported);
    EXPECT_EQ(child.Wait(), 0);

    std::error_code ignored;
    std::filesystem::permissions(env.dir(), std::filesystem::perms(0700), ignored);
    std::filesystem::permissions(dbPath, std::filesystem::perms(0600), ignored);
    if (fault.entriesKept) {
      EXPECT_EQ(InModule([](Module &module) { return Describe(module.Entries()); }), stored);
    } else {
      EXPECT_EQ(ReadBytes(dbPath), bytes) << "a damaged file was written to";
    }
  }
}

// Another program holds the write lock for longer than the database waits: the
// enumeration reports nothing new, returns in bounded time, and the lock's holder finds
// the file as it left it.
TEST(DatabaseFaultTest, ALockHeldByAnotherWriterRefusesEveryRegistrationInBoundedTime) {
  VPrinterMount printer;
  ASSERT_TRUE(printer.ok()) << printer.error();
  TestEnvironment env;
  env.WriteRegistry(true, false, &printer);
  ASSERT_TRUE(OnePlainPrinter(printer));
  const RawSqlite sqlite;
  ASSERT_NE(sqlite.lib, nullptr) << dlerror();
  const std::string dbPath = env.dbPath();
  ASSERT_EQ(InModule([](Module &module) { return std::to_string(module.Enumerate().size()); }),
            "1");

  int locked[2], release[2];
  ASSERT_EQ(pipe(locked), 0);
  ASSERT_EQ(pipe(release), 0);
  Child holder([&](int) {
    void *db = nullptr;
    if (sqlite.open(dbPath.c_str(), &db) != 0 ||
        sqlite.exec(db, "BEGIN EXCLUSIVE; UPDATE peripherals SET last_seen = 7;", nullptr, nullptr,
                    nullptr) != 0) {
      return 2;
    }
    char byte = 'L';
    if (write(locked[1], &byte, 1) != 1 || read(release[0], &byte, 1) != 1) {
      return 3;
    }
    return sqlite.exec(db, "COMMIT", nullptr, nullptr, nullptr) == 0 ? 0 : 4;
  });
  char byte = 0;
  ASSERT_EQ(read(locked[0], &byte, 1), 1);
  const std::string during = InModule([](Module &module) {
    const auto start = std::chrono::steady_clock::now();
    const std::vector<PeripheralId> found = module.Enumerate();
    const auto took = std::chrono::steady_clock::now() - start;
    // The busy timeout is 2 s; far more means the call hung on the lock.
    return "reported " + std::to_string(found.size()) +
           (took < std::chrono::seconds(60) ? " in time" : " late");
  });
  EXPECT_EQ(during, "reported 0 in time");
  ASSERT_EQ(write(release[1], "R", 1), 1);
  EXPECT_EQ(holder.Wait(), 0);
  // Once the lock is gone the printer is found again, still registered once.
  EXPECT_EQ(InModule([](Module &module) {
              (void)module.Enumerate();
              return Describe(module.Entries());
            }),
            "1:Plain One@LPT1/Tandril;");
  for (const int fd : {locked[0], locked[1], release[0], release[1]}) {
    close(fd);
  }
}

}  // namespace
}  // namespace tandril::faulttest
