/*
 * Forks the tests' children, passes their lines back through a pipe and reaps them. StartChild
 * makes the fork for RunInChild, Child and StartLogged alike. A child can be reaped only once, so
 * Child records in reaped_ that its pid is spent, while HasEnded and StopChild work on a bare pid
 * and keep no such record.
 */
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
constexpr int kExitOnException = 99;

// An exit status as WaitChild gives it.
int ExitCode(int status) {
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

pid_t StartChild(const std::function<int()> &body) {
  const pid_t pid = fork();
  if (pid == 0) {
    int code = kExitOnException;
    try {
      code = body();
    } catch (...) {
    }
    // _exit skips atexit handlers and stdio flushing, so output buffered before the fork is not
    // written a second time.
    _exit(code);
  }
  return pid;
}

int WaitChild(pid_t pid) {
  if (pid <= 0) {
    return -1;
  }
  int status = 0;
  while (waitpid(pid, &status, 0) != pid) {
    if (errno != EINTR) {
      return -1;
    }
  }
  return ExitCode(status);
}

int RunInChild(const std::function<int()> &body) {
  return WaitChild(StartChild(body));
}

Child::Child(const std::function<int(int toParent)> &body) {
  int fds[2];
  if (pipe(fds) != 0) {
    return;
  }
  pid_ = StartChild([&] {
    close(fds[0]);
    return body(fds[1]);
  });
  // With this copy of the write end left open, Hear() would block for good on a child that died
  // silently, as end of file needs every writer closed.
  close(fds[1]);
  fromChild_ = fds[0];
}

Child::~Child() {
  // Once reaped, the number may belong to another process, which Kill() would then hit.
  if (pid_ > 0 && !reaped_) {
    Kill();
  }
  if (fromChild_ >= 0) {
    close(fromChild_);
  }
}

std::string Child::Hear() {
  std::string line;
  char c = 0;
  // Read by single bytes so that a following line stays in the pipe for the next Hear().
  while (read(fromChild_, &c, 1) == 1 && c != '\n') {
    line += c;
  }
  return line;
}

int Child::Wait() {
  const int code = WaitChild(pid_);
  reaped_ = true;
  return code;
}

bool Child::ExitsWithin(std::chrono::milliseconds limit, int &exitStatus) {
  const auto deadline = Clock::now() + limit;
  for (;;) {
    int status = 0;
    const pid_t done = waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      reaped_ = true;
      exitStatus = ExitCode(status);
      return true;
    }
    // Tested after the poll, so even a zero limit looks at the child once.
    if ((done < 0 && errno != EINTR) || Clock::now() >= deadline) {
      return false;
    }
    std::this_thread::sleep_for(kPollStep);
  }
}

void Child::Kill() {
  kill(pid_, SIGKILL);
  (void)Wait();
}

void Tell(int toParent, const std::string &line) {
  const std::string text = line + "\n";
  (void)!write(toParent, text.data(), text.size());
}

int StartLogged(std::vector<std::string> argv, const std::string &logPath) {
  // Everything the child needs is made before fork: after it only exec-safe calls.
  std::vector<char *> args;
  for (std::string &a : argv) {
    args.push_back(a.data());
  }
  args.push_back(nullptr);
  return StartChild([&] {
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    sigset_t none;
    sigemptyset(&none);
    // The signal mask survives exec; an inherited block on SIGTERM would leave StopChild waiting
    // out its full time.
    sigprocmask(SIG_SETMASK, &none, nullptr);
    const int out = open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int in = open("/dev/null", O_RDONLY);
    if (out >= 0 && in >= 0) {
      dup2(in, 0);
      dup2(out, 1);
      dup2(out, 2);
    }
    execvp(args[0], args.data());
    return 127;
  });
}

bool HasEnded(int pid) {
  const pid_t done = waitpid(pid, nullptr, WNOHANG);
  return done == pid || (done < 0 && errno == ECHILD);
}

void StopChild(int pid, std::chrono::milliseconds wait) {
  kill(pid, SIGTERM);
  const auto deadline = Clock::now() + wait;
  // HasEnded reaps the child, so only the SIGKILL path needs its own waitpid. With a wait of 12
  // ms, polls fall near 0, 5, 10 and 15 ms, and the kill follows the last.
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
