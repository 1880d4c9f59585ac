// Moving peripherals between a host's file and the fleet's server with `tandril db copy`,
// and the fleet view, `tandril list --all-hosts`.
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
