#include "support/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <thread>

namespace tandril::testsupport {
namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kPollStep = std::chrono::milliseconds(5);

}  // namespace

int StartLogged(std::vector<std::string> argv, const std::string &logPath) {
  // Everything the child needs is made before fork: after it only exec-safe calls.
  std::vector<char *> args;
  for (std::string &a : argv) {
    args.push_back(a.data());
  }
  args.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    const int out = open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int in = open("/dev/null", O_RDONLY);
    if (out >= 0 && in >= 0) {
      dup2(in, 0);
      dup2(out, 1);
      dup2(out, 2);
    }
    execvp(args[0], args.data());
    _exit(127);
  }
  return pid;
}

bool HasEnded(int pid) {
  const pid_t done = waitpid(pid, nullptr, WNOHANG);
  return done == pid || (done < 0 && errno == ECHILD);
}

void StopChild(int pid, std::chrono::milliseconds wait) {
  kill(pid, SIGTERM);
  const auto deadline = Clock::now() + wait;
  while (!HasEnded(pid)) {
    if (Clock::now() >= deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
      return;
    }
    std::this_thread::sleep_for(kPollStep);
  }
}

std::string FileText(const std::string &path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace tandril::testsupport
