// Running a piece of a test in a child process, and talking to it over a pipe.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

namespace tandril::posixtest {

// A child of fork() that runs `body` and leaves with its result as exit status (never
// through the test framework's own exit path).
class Child {
 public:
  explicit Child(const std::function<int(int toParent)> &body) {
    int fds[2];
    if (pipe(fds) != 0) {
      return;
    }
    pid_ = fork();
    if (pid_ == 0) {
      close(fds[0]);
      _exit(body(fds[1]));
    }
    close(fds[1]);
    fromChild_ = fds[0];
  }
  ~Child() {
    if (pid_ > 0 && !reaped_) {
      kill(pid_, SIGKILL);
      (void)Wait();
    }
    if (fromChild_ >= 0) {
      close(fromChild_);
    }
  }
  Child(const Child &) = delete;
  Child &operator=(const Child &) = delete;

  [[nodiscard]] bool started() const { return pid_ > 0; }
  [[nodiscard]] pid_t pid() const { return pid_; }

  // One line the child wrote with Tell(); empty when it closed the pipe first.
  std::string Hear() {
    std::string line;
    char c = 0;
    while (read(fromChild_, &c, 1) == 1 && c != '\n') {
      line += c;
    }
    return line;
  }

  // The child's exit status, or -1 when it did not exit normally.
  int Wait() {
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0) {
      if (errno != EINTR) {
        return -1;
      }
    }
    reaped_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // Whether the child exits within `limit` (its status then as Wait() gives it); a child
  // still running afterwards is left running.
  bool ExitsWithin(std::chrono::milliseconds limit, int &exitStatus) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      int status = 0;
      const pid_t done = waitpid(pid_, &status, WNOHANG);
      if (done == pid_) {
        reaped_ = true;
        exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return true;
      }
      if ((done < 0 && errno != EINTR) || std::chrono::steady_clock::now() >= deadline) {
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  void Kill() {
    kill(pid_, SIGKILL);
    (void)Wait();
  }

 private:
  pid_t pid_ = -1;
  int fromChild_ = -1;
  bool reaped_ = false;
};

inline void Tell(int toParent, const std::string &line) {
  const std::string text = line + "\n";
  (void)!write(toParent, text.data(), text.size());
}

}  // namespace tandril::posixtest
