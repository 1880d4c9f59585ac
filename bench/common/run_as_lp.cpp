/*
 * Forks, drops root for the given user in the child, redirects its output and executes the
 * program, while the parent times it until it exits. The caller must be root, or the child stops
 * with status 126 and the result is -1.
 */
#include "common/run_as_lp.h"

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>

namespace tandril::bench {

double RunAsLp(const std::vector<std::string> &argv, const std::vector<std::string> &env,
               const passwd &lp, const std::string &stdoutPath) {
  std::vector<std::string> environment = env;
  environment.push_back("PATH=/usr/bin:/bin");
  environment.push_back("HOME=/tmp");
  std::vector<std::string> args = argv;
  std::vector<char *> argp;
  std::vector<char *> envp;
  // The pointers are taken once the strings are all in place, since a growing vector could move
  // them.
  for (std::string &a : args) {
    argp.push_back(a.data());
  }
  argp.push_back(nullptr);
  for (std::string &e : environment) {
    envp.push_back(e.data());
  }
  envp.push_back(nullptr);
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    // The user id goes last: without root the groups could no longer be changed.
    if (setgroups(0, nullptr) != 0 || setgid(lp.pw_gid) != 0 || setuid(lp.pw_uid) != 0) {
      _exit(126);
    }
    if (std::freopen(stdoutPath.c_str(), "w", stdout) == nullptr ||
        std::freopen("/dev/null", "w", stderr) == nullptr) {
      _exit(125);
    }
    execve(argp[0], argp.data(), envp.data());
    _exit(127);
  }
  if (pid < 0) {
    return -1;
  }
  int status = 0;
  waitpid(pid, &status, 0);
  const double ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? ms : -1;
}

}  // namespace tandril::bench
