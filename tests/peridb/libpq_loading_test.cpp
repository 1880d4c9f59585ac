// libpq is loaded only for a PostgreSQL location, and a missing libpq is said in one line.
#include <dlfcn.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <link.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

namespace {

using ::testing::HasSubstr;

// Runs the probe on `location`; with `hideLibpq`, in a mount namespace of its own where
// libpq's file is an empty one.
std::string Probe(const std::string &location, const std::string &hideLibpq = "") {
  int out[2];
  if (pipe(out) != 0) {
    return "pipe failed";
  }
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], STDOUT_FILENO);
    close(out[0]);
    if (!hideLibpq.empty()) {
      const bool ns = unshare(CLONE_NEWNS) == 0 || unshare(CLONE_NEWUSER | CLONE_NEWNS) == 0;
      if (!ns || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
          mount("/dev/null", hideLibpq.c_str(), nullptr, MS_BIND, nullptr) != 0) {
        std::printf("cannot hide %s\n", hideLibpq.c_str());
        _exit(3);
      }
    }
    execl(TANDRIL_LIBPQ_PROBE_PATH, TANDRIL_LIBPQ_PROBE_PATH, TANDRIL_PERIDB_PATH, location.c_str(),
          static_cast<char *>(nullptr));
    _exit(127);
  }
  close(out[1]);
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) {
    text.append(buffer, static_cast<std::size_t>(n));
  }
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return text;
}

// Where this process found libpq (the test links it for its own use).
std::string LibpqFile() {
  void *handle = dlopen("libpq.so.5", RTLD_NOW | RTLD_NOLOAD);
  link_map *map = nullptr;
  if (handle == nullptr || dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr) {
    return {};
  }
  return map->l_name;
}

TEST(LibpqLoading, OnlyAPostgresqlLocationLoadsItAndItsAbsenceIsOneClearLine) {
  char dir[] = "/tmp/tandril-libpq-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string file = std::string(dir) + "/local.db";
  // Port 1 on loopback: nobody listens, the connection is refused at once.
  const std::string server = "postgresql://127.0.0.1:1/peripherals?connect_timeout=2";

  const std::string sqlite = Probe(file);
  EXPECT_THAT(sqlite, HasSubstr("open 0\n"));
  EXPECT_THAT(sqlite, HasSubstr("libpq not mapped\n"));

  const std::string postgres = Probe(server);
  EXPECT_THAT(postgres, Not(HasSubstr("open 0\n")));
  EXPECT_THAT(postgres, HasSubstr("libpq mapped\n"));
  EXPECT_THAT(postgres, HasSubstr("127.0.0.1"));

  const std::string libpq = LibpqFile();
  ASSERT_FALSE(libpq.empty());
  const std::string missing = Probe(server, libpq);
  EXPECT_THAT(missing, Not(HasSubstr("open 0\n")));
  EXPECT_THAT(missing, HasSubstr("error cannot use the database location "));
  EXPECT_THAT(missing, HasSubstr(": PostgreSQL locations need the client library libpq.so.5 "
                                 "(Debian: libpq5), which cannot be loaded: "));
  EXPECT_THAT(missing, HasSubstr("libpq not mapped\n"));
  // A SQLite file does not need it at all.
  EXPECT_THAT(Probe(file, libpq), HasSubstr("open 0\n"));
  std::filesystem::remove_all(dir);
}

}  // namespace
