// discover when the database refuses the module: the command says what was refused and
// exits nonzero, and what was registered is still shown.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>

#include "support/cli_run.h"
#include "support/raw_sqlite.h"
#include "support/vprinter_mount.h"

namespace tandril::clitest {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using testsupport::RawSqlite;
using testsupport::TestEnvironment;
using testsupport::VPrinterMount;

struct Refusal {
  const char *label;
  bool discoveredFirst;  // a discovery that went well came before the tampering
  // Done to the database file before discover runs; false: could not.
  std::function<bool(const RawSqlite &, const std::string &db)> before;
  const char *shown;  // a port discover still shows, or null for none
  const char *says;   // part of the one error line
};

std::string RefuseRowsOn(const std::string &when) {
  return "CREATE TRIGGER refuse BEFORE INSERT ON peripherals WHEN " + when +
         " BEGIN SELECT RAISE(ABORT, 'refused by the test'); END;";
}

TEST(CliDatabaseTest, DiscoverSaysWhatTheDatabaseRefusedAndFails) {
  VPrinterMount printer;
  ASSERT_TRUE(printer.ok()) << printer.error();
  ASSERT_TRUE(SetTwoPrinters(printer));
  const RawSqlite sqlite;
  ASSERT_NE(sqlite.lib, nullptr) << dlerror();

  const Refusal refusals[] = {
      {"a trigger refuses LPT2's row", false,
       [](const RawSqlite &sql, const std::string &db) {
         return sql.Run(db, RefuseRowsOn("NEW.port = 'LPT2'"));
       },
       "LPT1", "refused by the test"},
      {"a trigger refuses every row", false,
       [](const RawSqlite &sql, const std::string &db) { return sql.Run(db, RefuseRowsOn("1")); },
       nullptr, "refused by the test"},
      {"every page but the first is damaged", true,
       [](const RawSqlite &, const std::string &db) {
         return testsupport::DamageAllButFirstPage(db);
       },
       nullptr, "damaged"},
  };
  for (const Refusal &refusal : refusals) {
    SCOPED_TRACE(refusal.label);
    TestEnvironment env;
    env.WriteRegistry(true, true, &printer);
    // The database exists before it is tampered with.
    const CliRun created = RunCli({refusal.discoveredFirst ? "discover" : "list"});
    ASSERT_EQ(created.exit, 0) << Describe(created);
    ASSERT_TRUE(sqlite.Run(env.dbPath(), "PRAGMA wal_checkpoint(TRUNCATE)"));
    ASSERT_TRUE(refusal.before(sqlite, env.dbPath()));

    const CliRun run = RunCli({"discover"});
    EXPECT_EQ(run.exit, 1) << Describe(run);
    ExpectOneErrorLine(run, refusal.label);
    EXPECT_THAT(run.err, HasSubstr("discovery is incomplete")) << Describe(run);
    EXPECT_THAT(run.err, HasSubstr(refusal.says)) << Describe(run);
    EXPECT_THAT(run.out, Not(HasSubstr("no peripherals found"))) << Describe(run);
    // No row for LPT2; at most the line that says the database refused it.
    EXPECT_THAT(run.out, Not(HasSubstr("LPT2  Tandril"))) << Describe(run);
    if (refusal.shown != nullptr) {
      EXPECT_THAT(run.out, HasSubstr(refusal.shown)) << Describe(run);
    }
  }
}

// Another program holds the write lock past the busy timeout: discover gives up in bounded
// time and says the database was busy.
TEST(CliDatabaseTest, DiscoverFailsWhileAnotherProgramHoldsTheWriteLock) {
  VPrinterMount printer;
  ASSERT_TRUE(printer.ok()) << printer.error();
  ASSERT_TRUE(printer.SetDeviceId(0, kListedId));
  ASSERT_TRUE(printer.SetPresent(1, false));
  ASSERT_TRUE(printer.SetPresent(2, false));
  TestEnvironment env;
  env.WriteRegistry(true, true, &printer);
  const CliRun created = RunCli({"list"});
  ASSERT_EQ(created.exit, 0) << Describe(created);
  const RawSqlite sqlite;
  ASSERT_NE(sqlite.lib, nullptr) << dlerror();
  void *holder = nullptr;
  ASSERT_EQ(sqlite.open(env.dbPath().c_str(), &holder), 0);
  ASSERT_EQ(sqlite.exec(holder, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), 0);

  const auto start = std::chrono::steady_clock::now();
  const CliRun run = RunCli({"--json", "discover"});
  const auto took = std::chrono::steady_clock::now() - start;
  (void)sqlite.exec(holder, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite.close(holder);

  EXPECT_EQ(run.exit, 1) << Describe(run);
  ExpectOneErrorLine(run, "locked database");
  EXPECT_THAT(run.err, HasSubstr("busy")) << Describe(run);
  // Still one JSON value for scripts.
  EXPECT_THAT(run.out, ::testing::StartsWith("{\"peripherals\":[],\"emptyPorts\":"))
      << Describe(run);
  EXPECT_LT(took, std::chrono::seconds(30));
}

}  // namespace
}  // namespace tandril::clitest
