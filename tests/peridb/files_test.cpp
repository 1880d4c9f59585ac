// Where the file lives, and files that cannot be used: missing directories, read-only
// places, damaged or foreign files. None of them may crash a call or change what is stored.
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "peridb/db_fixture.h"
#include "peridb/earlier_schemas.h"

namespace tandril::peridb_test {
namespace {

// The umask the modes below are figured with, for one test.
class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : old_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(old_); }

 private:
  mode_t old_;
};

mode_t ModeOf(const fs::path &path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

using Files = DbTest;

// Without TANDRIL_DB the default is the system database, which is only named here, never
// opened: tests keep out of /var/lib/tandril.
TEST_F(Files, DefaultPathIsTandrilDbElseTheSystemDatabase) {
  const std::string own = (dir_ / "own" / "p.db").string();
  struct Case {
    std::optional<std::string> tandrilDb;
    std::string expected;
  };
  const Case cases[] = {
      {own, own},
      {std::nullopt, DB_SYSTEM_PATH},
      {"", DB_SYSTEM_PATH},
  };
  ScopedUmask umask(022);
  // Only named, never opened: the real folder, not the test's.
  ScopedEnv folder("TANDRIL_STATE_DIR", std::nullopt);
  // What the earlier per-user default looked at no longer counts.
  ScopedEnv state("XDG_STATE_HOME", (dir_ / "state").string());
  ScopedEnv home("HOME", (dir_ / "home").string());
  for (const Case &c : cases) {
    SCOPED_TRACE(c.expected);
    ScopedEnv tandrilDb("TANDRIL_DB", c.tandrilDb);
    DBClose();
    EXPECT_EQ(std::string(DBPath()), c.expected);
  }
  {
    // Another folder, for tests and hosts set up apart; a relative one is ignored.
    ScopedEnv noDb("TANDRIL_DB", std::nullopt);
    ScopedEnv chosen("TANDRIL_STATE_DIR", (dir_ / "chosen").string());
    DBClose();
    EXPECT_EQ(std::string(DBPath()), (dir_ / "chosen" / "peripherals.db").string());
    ScopedEnv relative("TANDRIL_STATE_DIR", "relative");
    DBClose();
    EXPECT_EQ(std::string(DBPath()), DB_SYSTEM_PATH);
  }
  ScopedEnv tandrilDb("TANDRIL_DB", own);
  DBClose();
  // Opened on first use, without DBOpen.
  EXPECT_NE(Add("Model A"), 0u) << DBLastError();
  EXPECT_EQ(ModeOf(fs::path(own).parent_path()), 0700u);
  DBClose();
  EXPECT_EQ(RawNumber(own, "SELECT count(*) FROM peripherals"), 1);
  EXPECT_FALSE(fs::exists(dir_ / "state"));
  EXPECT_FALSE(fs::exists(dir_ / "home"));
}

// A location DBOpen refuses stays the choice: no later call opens the default database, and
// DBPath names no other database than the one asked for.
TEST_F(Files, RefusedLocationNeverFallsBackToTheDefault) {
  const fs::path fallback = dir_ / "default.db";
  ScopedEnv tandrilDb("TANDRIL_DB", fallback.string());
  const std::string tooLong = (dir_ / std::string(5000, 'x')).string();
  for (const std::string &location : {std::string(), tooLong}) {
    SCOPED_TRACE(location.size());
    EXPECT_EQ(DBOpen(location.c_str()), DB_ERROR_OPEN);
    EXPECT_STREQ(DBPath(), "");
    EXPECT_EQ(Add("Model A"), 0u);
    EXPECT_EQ(DBGetList(DB_LIST_ALL)->count, 0u);
    EXPECT_FALSE(fs::exists(fallback));
  }
}

// A database made in a set-group-ID folder belongs to the folder's group, whatever the umask
// of the process that makes it: its file and WAL files are 0660.
TEST_F(Files, DatabaseInASharedFolderIsTheGroups) {
  const fs::path folder = dir_ / "shared";
  fs::create_directory(folder);
  ASSERT_EQ(chmod(folder.c_str(), 02775), 0);
  const fs::path file = folder / "peripherals.db";
  ScopedUmask umask(077);
  ASSERT_EQ(DBOpen(file.c_str()), DB_OK) << DBLastError();
  EXPECT_NE(Add("Model A"), 0u) << DBLastError();
  for (const char *suffix : {"", "-wal", "-shm"}) {
    SCOPED_TRACE(suffix);
    EXPECT_EQ(ModeOf(file.string() + suffix), 0660u);
  }
  // Elsewhere the umask still decides.
  const fs::path own = dir_ / "own.db";
  ASSERT_EQ(DBOpen(own.c_str()), DB_OK) << DBLastError();
  EXPECT_NE(Add("Model A"), 0u) << DBLastError();
  EXPECT_EQ(ModeOf(own), 0600u);
}

TEST_F(Files, OnlyDirectoriesItCreatesAreMadePrivate) {
  ScopedUmask umask(022);
  fs::create_directory(dir_ / "shared");
  fs::permissions(dir_ / "shared", fs::perms(0755));
  fs::path file = dir_ / "shared" / "a" / "b" / "p.db";
  ASSERT_EQ(DBOpen(file.c_str()), DB_OK) << DBLastError();
  EXPECT_NE(Add("Model A"), 0u) << DBLastError();
  EXPECT_EQ(ModeOf(dir_ / "shared"), 0755u);
  EXPECT_EQ(ModeOf(dir_ / "shared" / "a"), 0700u);
  EXPECT_EQ(ModeOf(dir_ / "shared" / "a" / "b"), 0700u);
  EXPECT_STREQ(DBPath(), file.c_str());
}

TEST_F(Files, DirectoryThatCannotBeMadeFailsCleanly) {
  WriteBytes(dir_ / "plain", "a file, not a directory");
  fs::path file = dir_ / "plain" / "sub" / "p.db";
  EXPECT_EQ(DBOpen(file.c_str()), DB_ERROR_OPEN);
  EXPECT_NE(std::string(DBLastError()).find("cannot create directory"), std::string::npos)
      << DBLastError();
  EXPECT_EQ(Add("Model A"), 0u);
  EXPECT_EQ(DBGetList(DB_LIST_ALL)->count, 0u);
  EXPECT_EQ(Name(1), "");
  // The path chosen stays chosen: no fallback to the default file.
  EXPECT_STREQ(DBPath(), file.c_str());
  EXPECT_EQ(DBOpen(""), DB_ERROR_OPEN);
}

// What a child without the right to ignore file modes saw.
struct ReadOnlyOutcome {
  int open = -1;
  PeripheralId added = 1;
  char name[DB_NAME_SIZE] = "";
  uint32_t listed = 0;
  char error[256] = "";
};

TEST_F(Files, ReadOnlyPlacesKeepWhatIsStored) {
  PeripheralId id = Add("Model A");
  ASSERT_NE(id, 0u);
  DBClose();
  struct Case {
    const char *what;
    bool fileReadOnly, dirReadOnly;
  };
  const Case cases[] = {{"read-only file", true, false},
                        {"read-only directory", false, true},
                        {"both read-only", true, true}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    fs::permissions(db_, c.fileReadOnly ? fs::perms(0444) : fs::perms(0644));
    fs::permissions(dir_, c.dirReadOnly ? fs::perms(0555) : fs::perms(0755));
    const std::string before = ReadBytes(db_);

    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    int code = RunInChild([&] {
      close(pipeFds[0]);
      if (!DropFileModeOverride()) {
        return 2;
      }
      ReadOnlyOutcome out;
      out.open = DBOpen(db_.c_str());
      out.added = Add("Model B");
      std::snprintf(out.error, sizeof out.error, "%s", DBLastError());
      DBGetName(id, out.name);
      out.listed = DBGetList(DB_LIST_ALL)->count;
      return write(pipeFds[1], &out, sizeof out) == sizeof out ? 0 : 3;
    });
    close(pipeFds[1]);
    ReadOnlyOutcome out;
    ASSERT_EQ(read(pipeFds[0], &out, sizeof out), static_cast<ssize_t>(sizeof out));
    close(pipeFds[0]);
    ASSERT_EQ(code, 0);

    EXPECT_EQ(out.added, 0u);
    EXPECT_STRNE(out.error, "");
    EXPECT_EQ(out.open, DB_OK) << out.error;
    EXPECT_STREQ(out.name, "Model A");
    EXPECT_EQ(out.listed, 1u);
    fs::permissions(dir_, fs::perms(0755));
    fs::permissions(db_, fs::perms(0644));
    EXPECT_EQ(ReadBytes(db_), before);
  }
  ASSERT_EQ(DBOpen(db_.c_str()), DB_OK) << DBLastError();
  EXPECT_EQ(Total(), 1u);
}

// With no writer holding the file open there is no WAL index beside it, and a process that
// may write neither the file nor its directory cannot make one: it still reads.
TEST_F(Files, AReadOnlyFileInAReadOnlyDirectoryIsReadWithoutAWalIndex) {
  PeripheralId id = Add("Model A");
  ASSERT_NE(id, 0u);
  DBClose();
  ASSERT_FALSE(fs::exists(dir_ / "peripherals.db-shm"));
  fs::permissions(db_, fs::perms(0444));
  fs::permissions(dir_, fs::perms(0555));
  const std::string before = ReadBytes(db_);

  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  const int code = RunInChild([&] {
    close(pipeFds[0]);
    if (!DropFileModeOverride()) {
      return 2;
    }
    ReadOnlyOutcome out;
    out.open = DBOpen(db_.c_str());
    std::snprintf(out.error, sizeof out.error, "%s", DBLastError());
    DBGetName(id, out.name);
    out.listed = DBGetList(DB_LIST_ALL)->count;
    out.added = Add("Model B");
    return write(pipeFds[1], &out, sizeof out) == sizeof out ? 0 : 3;
  });
  close(pipeFds[1]);
  ReadOnlyOutcome out;
  ASSERT_EQ(read(pipeFds[0], &out, sizeof out), static_cast<ssize_t>(sizeof out));
  close(pipeFds[0]);
  ASSERT_EQ(code, 0);
  EXPECT_EQ(out.open, DB_OK) << out.error;
  EXPECT_STREQ(out.name, "Model A");
  EXPECT_EQ(out.listed, 1u);
  EXPECT_EQ(out.added, 0u);
  fs::permissions(dir_, fs::perms(0755));
  fs::permissions(db_, fs::perms(0644));
  EXPECT_EQ(ReadBytes(db_), before);
}

TEST_F(Files, FilesThatAreNotOursAreLeftByteForByte) {
  DBClose();
  fs::path foreign = dir_ / "foreign.db";
  RawExec(foreign, "CREATE TABLE notes (body TEXT); INSERT INTO notes VALUES ('keep me')");
  fs::path newer = dir_ / "newer.db";
  ASSERT_EQ(DBOpen(newer.c_str()), DB_OK);
  DBClose();
  RawExec(newer, "PRAGMA user_version = 99");
  std::string garbage(5000, '\0');
  for (size_t i = 0; i < garbage.size(); ++i) {
    garbage[i] = static_cast<char>((i * 7919 + 13) % 251);
  }
  std::string fakeHeader = std::string("SQLite format 3", 16) + garbage;

  struct Case {
    const char *what;
    fs::path path;
  };
  const Case cases[] = {
      {"a few garbage bytes", dir_ / "short.db"},
      {"garbage", dir_ / "garbage.db"},
      {"a damaged header", dir_ / "header.db"},
      {"another program's database", foreign},
      {"a newer schema", newer},
  };
  WriteBytes(cases[0].path, "not a db!");
  WriteBytes(cases[1].path, garbage);
  WriteBytes(cases[2].path, fakeHeader);

  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const std::string before = ReadBytes(c.path);
    ASSERT_FALSE(before.empty());
    EXPECT_EQ(DBOpen(c.path.c_str()), DB_ERROR_CORRUPT) << DBLastError();
    EXPECT_NE(std::string(DBLastError()).find(c.path.string()), std::string::npos) << DBLastError();
    EXPECT_EQ(Add("Model A"), 0u);
    EXPECT_EQ(DBGetList(DB_LIST_ALL)->count, 0u);
    EXPECT_EQ(Name(1), "");
    uint32_t total = 7;
    EXPECT_EQ(DBListRecords(nullptr, 0, &total), DB_ERROR_CORRUPT);
    EXPECT_EQ(total, 0u);
    EXPECT_EQ(DBRemoveEntry(1), DB_ERROR_CORRUPT);
    DBClose();
    EXPECT_EQ(ReadBytes(c.path), before);
  }
}

TEST_F(Files, DamagedDefaultFileIsLeftAloneOnFirstUse) {
  fs::path file = dir_ / "state" / "tandril" / "peripherals.db";
  fs::create_directories(file.parent_path());
  WriteBytes(file, std::string(3000, '\x42'));
  ScopedEnv tandrilDb("TANDRIL_DB", file.string());
  DBClose();
  EXPECT_EQ(Add("Model A"), 0u);
  EXPECT_NE(std::string(DBLastError()).find(file.string()), std::string::npos) << DBLastError();
  EXPECT_EQ(ReadBytes(file), std::string(3000, '\x42'));
}

// A version-2 file as the release before wrote it, its history stamped by a clock that was
// set back: opening it brings it to version 3 with its rows, and the record added last is
// the newest from then on.
TEST_F(Files, AVersionTwoFileIsUpgradedWithItsRowsKept) {
  DBClose();
  std::filesystem::remove(db_);
  RawExec(
      db_,
      EarlierFileTables(2) +
          "INSERT INTO peripherals (name, port, type, first_seen, last_seen)"
          " VALUES ('Model Old', 'LPT1', 'Tandril', 5, 6);"
          "INSERT INTO status_events (peripheral, first_at, last_at, present, code, online, lines,"
          " display, held_by) VALUES (1, 900, 900, 1, 41000, 0, 0, 'PAPER JAM', 'old');" +
          EarlierFileMark(2));
  Reopen();
  EXPECT_EQ(Name(1), "Model Old");
  StatusRecord ready{};
  ready.until = 800;
  ready.present = DB_STATUS_CODE;
  ready.code = 10001;
  ASSERT_EQ(DBRecordStatus(1, &ready), DB_OK) << DBLastError();
  StatusRecord records[2]{};
  uint32_t total = 0;
  ASSERT_EQ(DBStatusHistory(1, records, 2, &total), DB_OK) << DBLastError();
  ASSERT_EQ(total, 2u);
  EXPECT_EQ(records[0].code, 10001u);
  EXPECT_STREQ(records[1].heldBy, "old");
  DBClose();
  EXPECT_EQ(RawNumber(db_, "PRAGMA user_version"), 4);
  EXPECT_EQ(RawNumber(db_,
                      "SELECT count(*) FROM pragma_index_info('status_events_by_peripheral')"
                      " WHERE name = 'id'"),
            1);
}

// A shared folder (set-group-ID, as the system folder is) may hold whatever any member of
// the group put there: a link, a file of the member's, another name of a file elsewhere.
// None of them is opened, so a plain read as root makes nothing at a link's target and
// reads no rows a member planted; a file of root's or lp's is the database.
TEST_F(Files, InASharedFolderOnlyAFileOfRootsOrLpsIsTheDatabase) {
  ASSERT_EQ(geteuid(), 0u) << "this test hands files to other users";
  const fs::path folder = dir_ / "shared";
  fs::create_directory(folder);
  ASSERT_EQ(chmod(folder.c_str(), 03775), 0);
  const fs::path elsewhere = dir_ / "elsewhere";
  fs::create_directory(elsewhere);
  const fs::path planted = elsewhere / "planted.db";
  ASSERT_EQ(DBOpen(planted.c_str()), DB_OK) << DBLastError();
  ASSERT_NE(Add("Planted"), 0u) << DBLastError();
  DBClose();
  constexpr uid_t kNobody = 65534;
  constexpr uid_t kLp = 7;

  struct Case {
    const char *what;
    std::function<void(const fs::path &)> make;
    const char *reason;  // "" when the file is taken
  };
  const Case cases[] = {
      {"a link to a missing file",
       [&](const fs::path &p) { fs::create_symlink(elsewhere / "made-by-root.db", p); },
       "symbolic link"},
      {"a link to another database", [&](const fs::path &p) { fs::create_symlink(planted, p); },
       "symbolic link"},
      {"a member's own file",
       [&](const fs::path &p) {
         fs::copy_file(planted, p);
         ASSERT_EQ(chown(p.c_str(), kNobody, static_cast<gid_t>(-1)), 0);
       },
       "belongs to user 65534"},
      {"another name of a file of root's",
       [&](const fs::path &p) { fs::create_hard_link(planted, p); }, "hard link"},
      {"a file of lp's",
       [&](const fs::path &p) {
         fs::copy_file(planted, p);
         ASSERT_EQ(chown(p.c_str(), kLp, static_cast<gid_t>(-1)), 0);
       },
       ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path file = folder / "peripherals.db";
    for (const char *suffix : {"", "-wal", "-shm"}) {
      fs::remove(file.string() + suffix);
    }
    c.make(file);
    const std::string reason = c.reason;
    EXPECT_EQ(DBOpen(file.c_str()), reason.empty() ? DB_OK : DB_ERROR_OPEN);
    EXPECT_NE(std::string(DBLastError()).find(reason), std::string::npos) << DBLastError();
    uint32_t total = 0;
    EXPECT_EQ(DBListRecords(nullptr, 0, &total), reason.empty() ? DB_OK : DB_ERROR_OPEN);
    EXPECT_EQ(total, reason.empty() ? 1u : 0u);
    DBClose();
    EXPECT_FALSE(fs::exists(elsewhere / "made-by-root.db"));
  }
  EXPECT_EQ(RawNumber(planted, "SELECT count(*) FROM peripherals"), 1);

  // A member who finds no database there makes none: it would be refused by everyone.
  for (const char *suffix : {"", "-wal", "-shm"}) {
    fs::remove(folder.string() + "/peripherals.db" + suffix);
  }
  const fs::path missing = folder / "peripherals.db";
  ASSERT_EQ(chmod(dir_.c_str(), 0711), 0);  // the member reaches the folder
  EXPECT_EQ(RunInChild([&] {
              const gid_t group = 7;
              if (setgroups(1, &group) != 0 || setgid(group) != 0 || setuid(kNobody) != 0) {
                return 9;
              }
              if (DBOpen(missing.c_str()) != DB_ERROR_OPEN) {
                return 1;
              }
              return std::string(DBLastError()).find("only root") == std::string::npos ? 2 : 0;
            }),
            0);
  EXPECT_FALSE(fs::exists(missing));

  // Elsewhere too a database is never opened through a link.
  const fs::path link = dir_ / "link.db";
  fs::create_symlink(planted, link);
  EXPECT_EQ(DBOpen(link.c_str()), DB_ERROR_OPEN);
  EXPECT_NE(std::string(DBLastError()).find("symbolic link"), std::string::npos) << DBLastError();
}

}  // namespace
}  // namespace tandril::peridb_test
