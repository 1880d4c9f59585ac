// The test's PostgreSQL server (tests/pg/with-server) stopped outright: SIGSTOP to its
// postmaster and every process it started, so that it neither answers nor closes anything
// (a hung machine, a network that drops every packet); SIGCONT to all of them when the
// object goes, so that the script's own stop works afterwards.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace tandril::testsupport {

class FrozenServer {
 public:
  // location: the key=value location with host=DIR (TANDRIL_TEST_PG); the data folder is
  // DIR/data, as with-server makes it.
  explicit FrozenServer(const std::string &location) {
    const size_t at = location.find("host=");
    if (at == std::string::npos) {
      return;
    }
    const std::string dir = location.substr(at + 5, location.find(' ', at) - at - 5);
    std::ifstream pidFile(dir + "/data/postmaster.pid");
    pid_t postmaster = 0;
    if (!(pidFile >> postmaster) || postmaster <= 0 || kill(postmaster, SIGSTOP) != 0) {
      return;
    }
    pids_.push_back(postmaster);
    // Stopped first, so that it starts no one new while its children are stopped.
    for (const auto &entry : std::filesystem::directory_iterator("/proc")) {
      const std::string name = entry.path().filename();
      if (name.find_first_not_of("0123456789") != std::string::npos) {
        continue;
      }
      std::ifstream stat(entry.path() / "stat");
      const std::string text((std::istreambuf_iterator<char>(stat)),
                             std::istreambuf_iterator<char>());
      const size_t close = text.rfind(')');
      if (close == std::string::npos) {
        continue;
      }
      std::istringstream rest(text.substr(close + 1));
      std::string state;
      pid_t parent = 0;
      rest >> state >> parent;
      const pid_t pid = static_cast<pid_t>(std::atoi(name.c_str()));
      if (parent == postmaster && kill(pid, SIGSTOP) == 0) {
        pids_.push_back(pid);
      }
    }
  }
  ~FrozenServer() {
    for (const pid_t pid : pids_) {
      (void)kill(pid, SIGCONT);
    }
  }
  FrozenServer(const FrozenServer &) = delete;
  FrozenServer &operator=(const FrozenServer &) = delete;

  // The postmaster and the children it had, all stopped; empty when it could not be found.
  [[nodiscard]] const std::vector<pid_t> &pids() const { return pids_; }

 private:
  std::vector<pid_t> pids_;
};

}  // namespace tandril::testsupport
