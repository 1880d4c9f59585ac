// tandril watch in the background of a guest test, and what it registered: shared by the
// tests of printers that come and go.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>

#include "guest_world.h"
#include "support/cli_run.h"
#include "tandril/peridb.h"

namespace tandril::kerneltest {

// Whether the database holds a peripheral of this name on LPT1.
inline bool RegisteredOnLpt1(std::string_view model) {
  const PeripheralList *list = DBGetList(DB_LIST_ALL);
  for (const PeripheralNode *node = list != nullptr ? list->head : nullptr; node != nullptr;
       node = node->next) {
    char name[DB_NAME_SIZE] = {};
    char port[DB_LOCAL_PORT_SIZE] = {};
    uint32_t size = sizeof port;
    DBGetName(node->value, name);
    DBGetLocalPort(node->value, port, &size);
    if (model == name && std::string_view(port) == "LPT1") {
      return true;
    }
  }
  return false;
}

// tandril watch in the background, its log in a file.
struct Watcher {
  pid_t pid = -1;
  std::string log;

  explicit Watcher(const std::string &logPath) : log(logPath) {
    pid = fork();
    if (pid == 0) {
      const int out = open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      dup2(out, 2);
      dup2(out, 1);
      const std::string cli = testsupport::CliPath();
      execl(cli.c_str(), cli.c_str(), "watch", static_cast<char *>(nullptr));
      _exit(127);
    }
  }
  std::string Text() const {
    std::ifstream in(log);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  bool Shows(const std::string &text, std::chrono::milliseconds limit) const {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (Text().find(text) == std::string::npos) {
      if (std::chrono::steady_clock::now() > end) {
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  }
  // SIGTERM; the exit status and how long it took, or -1 when it had to be killed.
  int Stop(double &tookMs) {
    const auto start = std::chrono::steady_clock::now();
    kill(pid, SIGTERM);
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
      if (MsSince(start) > 10000) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        return -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    tookMs = MsSince(start);
    pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  ~Watcher() {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
};

}  // namespace tandril::kerneltest
