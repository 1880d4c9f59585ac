// Tables changed behind the library's back, the same way on a file and on a server: a column
// gone or of another type is refused when the database opens, and nothing is written.
#include <string>

#include "peridb/db_fixture.h"

namespace tandril::peridb_test {
namespace {

using StoreSchema = DbTest;

// A file cannot change a column's type in place: the table is made again around the rows.
std::string RebuiltFileTable(const std::string &columns) {
  return "ALTER TABLE peripherals RENAME TO old_peripherals;"
         "CREATE TABLE peripherals (" +
         columns +
         ");"
         "INSERT INTO peripherals SELECT * FROM old_peripherals;"
         "DROP TABLE old_peripherals";
}

TEST_F(StoreSchema, AChangedOrMissingColumnIsRefusedAtOpenAndLeftAsItIs) {
  struct Case {
    const char *what;
    std::string onFile;
    std::string onServer;
    const char *column;  // as the refusal names it
  };
  const Case cases[] = {
      {"the name's type",
       RebuiltFileTable("id INTEGER PRIMARY KEY AUTOINCREMENT, name BLOB NOT NULL, port TEXT NOT "
                        "NULL, type TEXT NOT NULL, first_seen INTEGER NOT NULL, last_seen "
                        "INTEGER NOT NULL"),
       "ALTER TABLE peripherals ALTER COLUMN name TYPE text USING encode(name, 'escape')",
       "peripherals.name"},
      {"the last-seen time's type",
       RebuiltFileTable("id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL, port TEXT NOT "
                        "NULL, type TEXT NOT NULL, first_seen INTEGER NOT NULL, last_seen REAL "
                        "NOT NULL"),
       "ALTER TABLE peripherals ALTER COLUMN last_seen TYPE double precision",
       "peripherals.last_seen"},
      {"a renamed column", "ALTER TABLE peripherals RENAME COLUMN port TO place",
       "ALTER TABLE peripherals RENAME COLUMN port TO place", "peripherals.port"},
      {"a renamed column of the status history",
       "ALTER TABLE status_events RENAME COLUMN display TO shown",
       "ALTER TABLE status_events RENAME COLUMN display TO shown", "status_events.display"},
      {"the mark's version type", "", "ALTER TABLE tandril_schema ALTER COLUMN version TYPE text",
       "tandril_schema.version"},
  };
  for (const Case &c : cases) {
    const std::string &tamper = OnServer() ? c.onServer : c.onFile;
    if (tamper.empty()) {
      continue;  // a file has no such table
    }
    SCOPED_TRACE(c.what);
    // A fresh store with one row in it.
    DBClose();
    if (OnServer()) {
      ServerExec(
          "DROP TABLE IF EXISTS supplies, supply_reads, host_names, counter_readings, inventory, "
          "status_events, peripherals, "
          "tandril_schema");
    } else {
      fs::remove(db_);
    }
    Reopen();
    ASSERT_NE(Add("Model kept"), 0u) << DBLastError();
    DBClose();
    Exec(tamper);

    EXPECT_EQ(DBOpen(location_.c_str()), DB_ERROR_CORRUPT);
    const std::string why = DBLastError();
    EXPECT_NE(why.find(c.column), std::string::npos) << why;
    EXPECT_EQ(Add("Model new"), 0u);
    EXPECT_EQ(DBGetList(DB_LIST_ALL)->count, 0u);
    DBClose();
    EXPECT_EQ(Number("SELECT count(*) FROM peripherals"), 1);
  }
}

}  // namespace
}  // namespace tandril::peridb_test
