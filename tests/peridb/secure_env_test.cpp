// A set-user-ID or set-group-ID host takes neither its database nor its name from the
// environment of whoever started it: the library reads its variables with secure_getenv.
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "peridb/db_fixture.h"
#include "support/cli_run.h"

namespace tandril::peridb_test {
namespace {

using SecureEnvironment = DbTest;

// Runs program with the chosen variables; its two lines of output.
std::vector<std::string> Probe(const fs::path &program, const fs::path &dir) {
  const std::string out = (dir / "out").string();
  const pid_t pid = fork();
  if (pid == 0) {
    std::FILE *file = std::freopen(out.c_str(), "w", stdout);
    (void)file;
    const std::string db = "TANDRIL_DB=" + (dir / "chosen.db").string();
    const std::string state = "TANDRIL_STATE_DIR=" + (dir / "state").string();
    const std::string home = "HOME=" + (dir / "home").string();
    // The leak checker cannot stop the threads of a process that may not be traced.
    const char *env[] = {db.c_str(),   "TANDRIL_HOST_ID=chosen-host", state.c_str(),
                         home.c_str(), "ASAN_OPTIONS=detect_leaks=0", nullptr};
    execle(program.c_str(), program.c_str(), TANDRIL_PERIDB_PATH, nullptr, env);
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_EQ(clitest::ExitCode(status), 0);
  std::vector<std::string> lines;
  std::string text = clitest::ReadFile(out);
  for (size_t at = 0; at < text.size();) {
    const size_t end = text.find('\n', at);
    lines.push_back(text.substr(at, end - at));
    at = end == std::string::npos ? text.size() : end + 1;
  }
  return lines;
}

// A group of this process other than its own: executing a set-group-ID file of that group
// changes the effective group, which is what makes a process "secure".
gid_t OtherGroup() {
  std::vector<gid_t> groups(static_cast<size_t>(getgroups(0, nullptr)) + 1);
  const int count = getgroups(static_cast<int>(groups.size()), groups.data());
  for (int i = 0; i < count; ++i) {
    if (groups[static_cast<size_t>(i)] != getgid()) {
      return groups[static_cast<size_t>(i)];
    }
  }
  return static_cast<gid_t>(-1);
}

TEST_F(SecureEnvironment, ASetIdHostIgnoresTheDatabaseAndHostVariables) {
  fs::permissions(dir_, fs::perms(0755));
  const fs::path plain = dir_ / "probe";
  const fs::path setId = dir_ / "probe-set-id";
  fs::copy_file(TANDRIL_ENV_PROBE_PATH, plain);
  fs::copy_file(TANDRIL_ENV_PROBE_PATH, setId);
  if (getuid() == 0) {
    // Root may hand the file to nobody: it then runs as nobody, started by root.
    ASSERT_EQ(chown(setId.c_str(), 65534, static_cast<gid_t>(-1)), 0);
    ASSERT_EQ(chmod(setId.c_str(), 04755), 0);
  } else {
    const gid_t group = OtherGroup();
    ASSERT_NE(group, static_cast<gid_t>(-1))
        << "needs root, or a supplementary group, to make a set-ID program";
    ASSERT_EQ(chown(setId.c_str(), static_cast<uid_t>(-1), group), 0);
    ASSERT_EQ(chmod(setId.c_str(), 02755), 0);
  }

  const std::vector<std::string> chosen = Probe(plain, dir_);
  ASSERT_EQ(chosen.size(), 2u);
  EXPECT_EQ(chosen[0], (dir_ / "chosen.db").string());
  EXPECT_EQ(chosen[1], "chosen-host");

  const std::vector<std::string> ignored = Probe(setId, dir_);
  ASSERT_EQ(ignored.size(), 2u);
  // Neither TANDRIL_DB nor TANDRIL_STATE_DIR: the host's database.
  EXPECT_EQ(ignored[0], DB_SYSTEM_PATH);
  EXPECT_NE(ignored[1], "chosen-host");
  EXPECT_NE(ignored[1], "");
}

}  // namespace
}  // namespace tandril::peridb_test
