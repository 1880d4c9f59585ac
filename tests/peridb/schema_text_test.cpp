// The open's quick check: tables whose text in the schema is this release's own statement
// pass it; any table made or changed otherwise is left to the column-by-column check.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "peridb/earlier_schemas.h"
#include "peridb/sqlite_schema.h"
#include "tandril/peridb_host.h"

namespace tandril::peridb {
namespace {

namespace fs = std::filesystem;

class SchemaText : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("tandril-schema-text-" + std::to_string(getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // A fresh file as this release makes it, then `tamper` run on it behind the library.
  bool AsMadeAfter(const std::string &name, const std::string &tamper) {
    const std::string path = (dir_ / name).string();
    Connection db;
    EXPECT_EQ(OpenDatabase(path.c_str(), 2000, &db), DB_OK);
    if (!tamper.empty()) {
      EXPECT_EQ(Execute(db.get(), tamper.c_str()), SQLITE_OK) << sqlite3_errmsg(db.get());
    }
    db.reset();
    // As the next open sees it.
    sqlite3 *raw = nullptr;
    EXPECT_EQ(sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    const Connection reader(raw);
    return TablesAsMade(reader.get());
  }

  fs::path dir_;
};

TEST_F(SchemaText, OnlyTablesAsThisReleaseMakesThemPassTheQuickCheck) {
  struct Case {
    const char *what;
    const char *tamper;
    bool asMade;
  };
  const Case cases[] = {
      {"a new file", "", true},
      {"rows in it",
       "INSERT INTO peripherals (name, port, type, first_seen, last_seen)"
       " VALUES ('ZQ Marlin', 'LPT1', 'Tandril', 1, 1)",
       true},
      {"another program's table beside ours", "CREATE TABLE notes (text TEXT)", true},
      {"an index of its own", "CREATE INDEX by_name ON peripherals (name)", true},
      {"a column added", "ALTER TABLE peripherals ADD COLUMN colour TEXT", false},
      {"a column renamed", "ALTER TABLE status_events RENAME COLUMN display TO shown", false},
      {"a column dropped", "ALTER TABLE inventory DROP COLUMN serial", false},
      {"a table gone", "DROP TABLE host_names", false},
      {"a table made again with other types",
       "DROP TABLE supply_reads; CREATE TABLE supply_reads (peripheral INTEGER PRIMARY KEY,"
       " read_at REAL NOT NULL)",
       false},
      {"the same table under another name", "ALTER TABLE host_names RENAME TO names_of_hosts",
       false},
  };
  int n = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(AsMadeAfter("case" + std::to_string(n++) + ".db", c.tamper), c.asMade);
  }
}

// Earlier releases made their tables with the statements this one still has: upgraded, such
// a file passes the quick check as a new one does.
TEST_F(SchemaText, AFileAnEarlierReleaseMadeAndThisOneUpgradedPassesIt) {
  for (int version = 1; version <= 3; ++version) {
    SCOPED_TRACE(version);
    const std::string path = (dir_ / ("v" + std::to_string(version) + ".db")).string();
    sqlite3 *raw = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &raw), SQLITE_OK);
    Connection earlier(raw);
    ASSERT_EQ(Execute(earlier.get(), (peridb_test::EarlierFileTables(version) +
                                      peridb_test::EarlierFileMark(version))
                                         .c_str()),
              SQLITE_OK)
        << sqlite3_errmsg(earlier.get());
    EXPECT_FALSE(TablesAsMade(earlier.get()));  // tables of this release missing
    earlier.reset();
    Connection db;
    ASSERT_EQ(OpenDatabase(path.c_str(), 2000, &db), DB_OK);
    EXPECT_TRUE(TablesAsMade(db.get()));
  }
}

// A column added behind the library's back is not one the queries need: the full check
// passes it, and the file opens.
TEST_F(SchemaText, AnAddedColumnFailsTheQuickCheckAndPassesTheFullOne) {
  const std::string path = (dir_ / "added.db").string();
  {
    Connection db;
    ASSERT_EQ(OpenDatabase(path.c_str(), 2000, &db), DB_OK);
    ASSERT_EQ(Execute(db.get(), "ALTER TABLE counter_readings ADD COLUMN note TEXT"), SQLITE_OK);
  }
  Connection db;
  EXPECT_EQ(OpenDatabase(path.c_str(), 2000, &db), DB_OK);
  EXPECT_FALSE(TablesAsMade(db.get()));
}

}  // namespace
}  // namespace tandril::peridb
