// Moving peripherals between a host's file and the fleet's server with `tandril db copy`,
// and the fleet view, `tandril list --all-hosts`.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "peridb/db_fixture.h"

namespace tandril::peridb_test {
namespace {

struct CliRun {
  int exit = -1;
  std::string out;
  std::string err;
};

#ifdef TANDRIL_CLI_PATH
// Runs the command with args; TANDRIL_HOST_ID is host for it.
CliRun Cli(const fs::path &dir, const std::string &host, const std::vector<std::string> &args) {
  const fs::path out = dir / "cli.out";
  const fs::path err = dir / "cli.err";
  const pid_t pid = fork();
  if (pid == 0) {
    setenv("TANDRIL_HOST_ID", host.c_str(), 1);
    dup2(open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), STDOUT_FILENO);
    dup2(open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), STDERR_FILENO);
    std::vector<char *> argv = {const_cast<char *>(TANDRIL_CLI_PATH)};
    for (const std::string &arg : args) {
      argv.push_back(const_cast<char *>(arg.c_str()));
    }
    argv.push_back(nullptr);
    execv(TANDRIL_CLI_PATH, argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadBytes(out), ReadBytes(err)};
}
#endif

class ServerCopy : public DbTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(OnServer()) << "TANDRIL_TEST_PG is not set: run under tests/pg/with-server";
#ifndef TANDRIL_CLI_PATH
    GTEST_FAIL() << "built without the command";
#endif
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

#ifdef TANDRIL_CLI_PATH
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
    const CliRun copy = Cli(dir_, "host-a", {"db", "copy", file.string(), server});
    EXPECT_EQ(copy.exit, 0) << copy.err;
    EXPECT_NE(copy.out.find("copied 3 peripherals"), std::string::npos) << copy.out;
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
    const CliRun copy = Cli(dir_, "host-a", {"--json", "db", "copy", server, back.string()});
    EXPECT_EQ(copy.exit, 0) << copy.err;
    EXPECT_NE(copy.out.find("\"copied\":3"), std::string::npos) << copy.out;
    EXPECT_NE(copy.out.find("\"otherHosts\":2"), std::string::npos) << copy.out;
    EXPECT_EQ(copy.out.find(password), std::string::npos) << copy.out;
  }
  EXPECT_EQ(RawNumber(back, "SELECT count(*) FROM peripherals"), 3);
  EXPECT_EQ(RawNumber(back, "SELECT min(first_seen) FROM peripherals"), 100);
  EXPECT_EQ(RawNumber(back, "SELECT max(last_seen) FROM peripherals"), 900);

  // The fleet view names each row's host; a host's own view holds its rows only.
  const CliRun fleet = Cli(dir_, "host-a", {"--json", "--db", server, "list", "--all-hosts"});
  EXPECT_EQ(fleet.exit, 0) << fleet.err;
  EXPECT_NE(fleet.out.find("\"host\":\"host-b\""), std::string::npos) << fleet.out;
  EXPECT_NE(fleet.out.find("\"model\":\"Model 9\""), std::string::npos) << fleet.out;
  const CliRun own = Cli(dir_, "host-a", {"--json", "--db", server, "list"});
  EXPECT_EQ(own.exit, 0) << own.err;
  EXPECT_EQ(own.out.find("Model 9"), std::string::npos) << own.out;
  EXPECT_NE(own.out.find("Model 3"), std::string::npos) << own.out;

  // A refusal names the location without the password.
  std::string wrong = server;
  wrong.replace(wrong.find(password), password.size(), "Wrong" + password);
  const CliRun refused = Cli(dir_, "host-a", {"db", "copy", file.string(), wrong});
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
  const CliRun copy = Cli(dir_, "host-c", {"db", "copy", file.string(), tcp});
  ASSERT_EQ(copy.exit, 0) << copy.err;
  const CliRun list = Cli(dir_, "host-c", {"--json", "--db", tcp, "list"});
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
#endif

}  // namespace
}  // namespace tandril::peridb_test
