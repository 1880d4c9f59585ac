// Test support: children of the test process. Code of the test run in a forked child (and a
// pipe to hear from it), and helper programs run as children with their output in a log
// file; all of them forked here, and stopped however the test ends.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace tandril::testsupport {

// Forks a child that runs `body` and leaves with its result as exit status through _exit,
// never through the test framework's own exit path (an exception leaves with 99). The pid,
// or -1 (errno says why). Fork from one thread: a child forked while another thread
// allocates inherits the allocator's lock held (the sanitizers' allocator too) and hangs at
// its first allocation.
[[nodiscard]] pid_t StartChild(const std::function<int()> &body);

// Waits for `pid` to end: its exit status, or -1 when it did not exit normally (or `pid` is
// not a child).
int WaitChild(pid_t pid);

// StartChild and WaitChild in one.
int RunInChild(const std::function<int()> &body);

// A forked child that runs `body` with the write end of a pipe to the parent, as StartChild
// runs it; killed and reaped when the object goes, if it has not been reaped before.
class Child {
 public:
  explicit Child(const std::function<int(int toParent)> &body);
  ~Child();
  Child(const Child &) = delete;
  Child &operator=(const Child &) = delete;

  [[nodiscard]] bool started() const { return pid_ > 0; }
  [[nodiscard]] pid_t pid() const { return pid_; }

  // One line the child wrote with Tell(); empty when it closed the pipe first.
  std::string Hear();

  // The child's exit status, or -1 when it did not exit normally.
  int Wait();

  // Whether the child exits within `limit` (its status then as Wait() gives it); a child
  // still running afterwards is left running.
  bool ExitsWithin(std::chrono::milliseconds limit, int &exitStatus);

  void Kill();

 private:
  pid_t pid_ = -1;
  int fromChild_ = -1;
  bool reaped_ = false;
};

// In the child: one line for the parent's Hear().
void Tell(int toParent, const std::string &line);

// Starts `argv` (argv[0] looked up in PATH unless it holds a slash) with standard input
// from /dev/null and its output in `logPath`, with no signal blocked. The child gets
// SIGTERM when the thread that started it ends. The pid, or -1 (errno says why).
[[nodiscard]] int StartLogged(std::vector<std::string> argv, const std::string &logPath);

// True once `pid` has ended (and is reaped, so it is asked only once it has).
[[nodiscard]] bool HasEnded(int pid);

// Sends SIGTERM and waits for `pid` up to `wait`, then kills it.
void StopChild(int pid, std::chrono::milliseconds wait);

// A file's whole text; empty when it cannot be read.
[[nodiscard]] std::string FileText(const std::string &path);

}  // namespace tandril::testsupport
