// Moving peripherals between a host's file and the fleet's server with `tandril db copy`,
// and the fleet view, `tandril list --all-hosts`.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "peridb/db_fixture.h"
#include "support/cli_run.h"

namespace tandril::peridb_test {
namespace {

using clitest::CliRun;

// Runs the command with args; TANDRIL_HOST_ID is host for it.
CliRun Cli(const std::string &host, const std::vector<std::string> &args) {
  setenv("TANDRIL_HOST_ID", host.c_str(), 1);
  return clitest::RunCli(args);
}

class ServerCopy : public DbTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(OnServer()) << "TANDRIL_TEST_PG is not set: run under tests/pg/with-server";
    DbTest::SetUp();
  }
  void TearDown() override {
    unsetenv("TANDRIL_HOST_ID");
    DbTest::TearDown();
  }
  // Registers triples as host in the database at location.
  static void Register(const std::string &location, const char *host,
                       const std::vector<std::string> &models) {
    setenv("TANDRIL_HOST_ID", host, 1);
    ASSERT_EQ(DBOpen(location.c_str()), DB_OK) << DBLastError();
    for (const std::string &model : models) {
      ASSERT_NE(DBAddEntry(0, model.c_str(), "LPT1", "Tandril"), 0u) << DBLastError();
    }
    DBClose();
  }
};

TEST_F(ServerCopy, BothWaysKeepFirstSeenAndRunningAgainChangesNothing) {
  const fs::path file = dir_ / "host-a.db";
  Register(file, "host-a", {"Model 1", "Model 2", "Model 3"});
  RawExec(file, "UPDATE peripherals SET first_seen = 100, last_seen = 200");
  // The server knows one of them already, seen later; and host-b's printers.
  Register(location_, "host-a", {"Model 2"});
  ServerExec("UPDATE peripherals SET first_seen = 500, last_seen = 900");
  Register(location_, "host-b", {"Model 1", "Model 9"});

  const char *tcp = std::getenv("TANDRIL_TEST_PG_TCP");
  ASSERT_NE(tcp, nullptr);
  const std::string server = tcp;  // with its password, which must never show
  const std::string password =
      server.substr(server.find(':', 13) + 1, server.find('@') - server.find(':', 13) - 1);
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    const CliRun copy = Cli("host-a", {"db", "copy", file.string(), server});
    EXPECT_EQ(copy.exit, 0) << copy.err;
    // Again, it changes nothing, and says so.
    EXPECT_NE(copy.out.find(round == 0 ? "copied 3 peripherals" : "copied 0 peripherals"),
              std::string::npos)
        << copy.out;
    EXPECT_EQ(copy.out.find("(3 were there already)") != std::string::npos, round == 1) << copy.out;
    EXPECT_EQ((copy.out + copy.err).find(password), std::string::npos) << copy.out;
    EXPECT_EQ(ServerNumber("SELECT count(*) FROM peripherals WHERE host = 'host-a'"), 3);
    EXPECT_EQ(ServerNumber("SELECT count(*) FROM peripherals WHERE host = 'host-a'"
                           " AND first_seen = 100"),
              3);
    EXPECT_EQ(ServerNumber("SELECT last_seen FROM peripherals WHERE host = 'host-a'"
                           " AND name = 'Model 2'::bytea"),
              900);
  }
  EXPECT_EQ(ServerNumber("SELECT count(*) FROM peripherals"), 5);

  // Back into a new file for host-a: its rows only, host-b's are left out and said so.
  const fs::path back = dir_ / "back.db";
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    const CliRun copy = Cli("host-a", {"--json", "db", "copy", server, back.string()});
    EXPECT_EQ(copy.exit, 0) << copy.err;
    EXPECT_NE(copy.out.find(round == 0 ? "\"copied\":3" : "\"copied\":0,\"unchanged\":3"),
              std::string::npos)
        << copy.out;
    EXPECT_NE(copy.out.find("\"otherHosts\":2"), std::string::npos) << copy.out;
    EXPECT_EQ(copy.out.find(password), std::string::npos) << copy.out;
  }
  EXPECT_EQ(RawNumber(back, "SELECT count(*) FROM peripherals"), 3);
  EXPECT_EQ(RawNumber(back, "SELECT min(first_seen) FROM peripherals"), 100);
  EXPECT_EQ(RawNumber(back, "SELECT max(last_seen) FROM peripherals"), 900);

  // The fleet view names each row's host; a host's own view holds its rows only.
  const CliRun fleet = Cli("host-a", {"--json", "--db", server, "list", "--all-hosts"});
  EXPECT_EQ(fleet.exit, 0) << fleet.err;
  EXPECT_NE(fleet.out.find("\"host\":\"host-b\""), std::string::npos) << fleet.out;
  EXPECT_NE(fleet.out.find("\"model\":\"Model 9\""), std::string::npos) << fleet.out;
  const CliRun own = Cli("host-a", {"--json", "--db", server, "list"});
  EXPECT_EQ(own.exit, 0) << own.err;
  EXPECT_EQ(own.out.find("Model 9"), std::string::npos) << own.out;
  EXPECT_NE(own.out.find("Model 3"), std::string::npos) << own.out;

  // A refusal names the location without the password.
  std::string wrong = server;
  wrong.replace(wrong.find(password), password.size(), "Wrong" + password);
  const CliRun refused = Cli("host-a", {"db", "copy", file.string(), wrong});
  EXPECT_NE(refused.exit, 0);
  EXPECT_NE(refused.err.find("password authentication failed"), std::string::npos) << refused.err;
  EXPECT_EQ(refused.err.find(password), std::string::npos) << refused.err;
}

// What a peripheral's rows carry in the open store: readings, inventory and supplies.
struct Carried {
  std::vector<CounterReading> readings;
  Inventory inventory{};
  std::vector<SupplyLevel> supplies;
  int64_t suppliesAt = 0;
};

// The open store's peripheral of this host named model, and what it carries.
Carried ReadCarried(const char *model, PeripheralId *id) {
  Carried carried;
  PeripheralRecord records[16];
  uint32_t total = 0;
  EXPECT_EQ(DBListRecords(records, 16, &total), DB_OK) << DBLastError();
  *id = 0;
  for (uint32_t i = 0; i < total && i < 16; ++i) {
    if (std::string(records[i].name) == model) {
      *id = records[i].id;
    }
  }
  EXPECT_NE(*id, 0u) << model;
  carried.readings.resize(DB_COUNTERS_MAX_READINGS);
  EXPECT_EQ(DBCounterHistory(*id, carried.readings.data(), DB_COUNTERS_MAX_READINGS, &total), DB_OK)
      << DBLastError();
  carried.readings.resize(total);
  EXPECT_EQ(DBGetInventory(*id, &carried.inventory), DB_OK) << DBLastError();
  carried.supplies.resize(DB_SUPPLIES_MAX);
  EXPECT_EQ(
      DBGetSupplies(*id, carried.supplies.data(), DB_SUPPLIES_MAX, &total, &carried.suppliesAt),
      DB_OK)
      << DBLastError();
  carried.supplies.resize(total);
  return carried;
}

std::string NameOf(const char *host) {
  HostName names[8];
  uint32_t total = 0;
  EXPECT_EQ(DBListHostNames(names, 8, &total), DB_OK) << DBLastError();
  for (uint32_t i = 0; i < total && i < 8; ++i) {
    if (std::string(names[i].host) == host) {
      return names[i].name;
    }
  }
  return "";
}

// The copy's readings, inventory, supplies and host name are those of the store copied from,
// under the identifiers the target gives; a counter's reset and added pages stay as read.
void ExpectSame(const Carried &was, const Carried &is) {
  ASSERT_EQ(is.readings.size(), was.readings.size());
  for (size_t i = 0; i < was.readings.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(is.readings[i].since, was.readings[i].since);
    EXPECT_EQ(is.readings[i].until, was.readings[i].until);
    EXPECT_EQ(is.readings[i].pages, was.readings[i].pages);
    EXPECT_EQ(is.readings[i].added, was.readings[i].added);
    EXPECT_EQ(is.readings[i].flags, was.readings[i].flags);
  }
  EXPECT_EQ(is.inventory.at, was.inventory.at);
  EXPECT_STREQ(is.inventory.model, was.inventory.model);
  EXPECT_STREQ(is.inventory.serial, was.inventory.serial);
  EXPECT_STREQ(is.inventory.config, was.inventory.config);
  EXPECT_EQ(is.inventory.ignored, was.inventory.ignored);
  EXPECT_EQ(is.suppliesAt, was.suppliesAt);
  ASSERT_EQ(is.supplies.size(), was.supplies.size());
  for (size_t i = 0; i < was.supplies.size(); ++i) {
    EXPECT_EQ(is.supplies[i].index, was.supplies[i].index);
    EXPECT_EQ(is.supplies[i].level, was.supplies[i].level);
    EXPECT_EQ(is.supplies[i].maxCapacity, was.supplies[i].maxCapacity);
    EXPECT_STREQ(is.supplies[i].description, was.supplies[i].description);
  }
}

TEST_F(ServerCopy, CountersInventorySuppliesAndTheHostNameComeAlongBothWays) {
  // The server hands out other identifiers than the file: host-b's printers come first.
  Register(location_, "host-b", {"Other 1", "Other 2", "Other 3"});
  const fs::path file = dir_ / "host-a.db";
  setenv("TANDRIL_HOST_NAME", "print-room", 1);
  Register(file, "host-a", {"Model 1", "Model 2"});
  unsetenv("TANDRIL_HOST_NAME");
  setenv("TANDRIL_HOST_ID", "host-a", 1);
  ASSERT_EQ(DBOpen(file.c_str()), DB_OK) << DBLastError();
  // 100, the same later, 150 (+50), 40 (a new formatter board: a reset), 60 (+20).
  for (const auto &[pages, at] : std::vector<std::pair<uint64_t, int64_t>>{
           {100, 1000}, {100, 1100}, {150, 1200}, {40, 1300}, {60, 1400}}) {
    ASSERT_EQ(DBRecordCounter(2, pages, at), DB_OK) << DBLastError();
  }
  Inventory inventory{};
  inventory.at = 1250;
  inventory.ignored = DB_QUERY_CONFIG;
  std::snprintf(inventory.model, sizeof inventory.model, "ZQ Marlin 2");
  std::snprintf(inventory.serial, sizeof inventory.serial, "SN-42");
  ASSERT_EQ(DBSetInventory(2, &inventory), DB_OK) << DBLastError();
  SupplyLevel levels[2] = {{1, 40, 100, 3, "Black toner"},
                           {7, DB_SUPPLY_LEVEL_SOME, -2, 4, "Drum"}};
  ASSERT_EQ(DBSetSupplies(2, levels, 2, 1260), DB_OK) << DBLastError();
  PeripheralId fileId = 0;
  const Carried was = ReadCarried("Model 2", &fileId);
  ASSERT_EQ(fileId, 2u);
  ASSERT_EQ(was.readings.size(), 4u);
  EXPECT_EQ(was.readings[1].flags, DB_COUNTER_RESET);
  EXPECT_EQ(was.readings[0].added, 20u);
  ASSERT_EQ(NameOf("host-a"), "print-room");
  DBClose();

  const char *tcp = std::getenv("TANDRIL_TEST_PG_TCP");
  ASSERT_NE(tcp, nullptr);
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    const CliRun copy = Cli("host-a", {"--json", "db", "copy", file.string(), tcp});
    ASSERT_EQ(copy.exit, 0) << copy.err;
    // Again, nothing is added twice.
    EXPECT_NE(copy.out.find(round == 0 ? "\"pageCounts\":1,\"inventories\":1,\"supplies\":1,"
                                         "\"hostName\":true"
                                       : "\"pageCounts\":0,\"inventories\":0,\"supplies\":0,"
                                         "\"hostName\":false"),
              std::string::npos)
        << copy.out;
  }
  setenv("TANDRIL_HOST_ID", "host-a", 1);
  ASSERT_EQ(DBOpen(location_.c_str()), DB_OK) << DBLastError();
  PeripheralId serverId = 0;
  ExpectSame(was, ReadCarried("Model 2", &serverId));
  EXPECT_GT(serverId, 3u);  // the server's own identifier
  EXPECT_EQ(NameOf("host-a"), "print-room");
  DBClose();

  // And back from the server into a new file.
  const fs::path back = dir_ / "back.db";
  const CliRun copy = Cli("host-a", {"db", "copy", tcp, back.string()});
  ASSERT_EQ(copy.exit, 0) << copy.err;
  EXPECT_NE(copy.out.find("with the page counts of 1 peripheral, 1 inventory, the supplies of 1 "
                          "peripheral and this host's name"),
            std::string::npos)
      << copy.out;
  setenv("TANDRIL_HOST_ID", "host-a", 1);
  ASSERT_EQ(DBOpen(back.c_str()), DB_OK) << DBLastError();
  PeripheralId backId = 0;
  ExpectSame(was, ReadCarried("Model 2", &backId));
  EXPECT_EQ(NameOf("host-a"), "print-room");
  DBClose();
  EXPECT_EQ(RawNumber(back, "SELECT count(*) FROM counter_readings"), 4);
}

TEST_F(ServerCopy, NamesWithBackslashesArriveAsTheyWere) {
  // A device reports any bytes; the bytes are the identity, whatever they look like.
  const std::vector<std::string> names = {"\\x5a51 Marlin", "ZQ\\Marlin \\\\ 3"};
  const fs::path file = dir_ / "host-c.db";
  Register(file, "host-c", names);
  const char *tcp = std::getenv("TANDRIL_TEST_PG_TCP");
  ASSERT_NE(tcp, nullptr);
  const CliRun copy = Cli("host-c", {"db", "copy", file.string(), tcp});
  ASSERT_EQ(copy.exit, 0) << copy.err;
  const CliRun list = Cli("host-c", {"--json", "--db", tcp, "list"});
  ASSERT_EQ(list.exit, 0) << list.err;
  for (const std::string &name : names) {
    std::string json;
    for (const char c : name) {
      json += c == '\\' ? std::string("\\\\") : std::string(1, c);
    }
    EXPECT_NE(list.out.find("\"model\":\"" + json + "\""), std::string::npos) << list.out;
  }
  EXPECT_EQ(ServerNumber("SELECT count(*) FROM peripherals WHERE host = 'host-c'"), 2);
}

}  // namespace
}  // namespace tandril::peridb_test
