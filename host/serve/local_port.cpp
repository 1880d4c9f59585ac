/*
 * Finds the CUPS queues that print to a given port by running lpstat and reading its output.
 * CupsQueues keeps the raw text under a mutex and runs the command again when that text is too
 * old; QueuesOnPort works only on the text it is given, so one listing can answer for several
 * ports. A command that cannot be started gives an empty listing, and that gives no queues.
 */
#include "serve/local_port.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "base/ascii_text.h"

extern char **environ;

namespace tandril::serve {
namespace {

constexpr std::string_view kPrefix = "device for ";
// lpstat's output for a host with many queues stays well below this.
constexpr std::size_t kMaxListing = 256 * 1024;

std::string RunLpstat(std::chrono::milliseconds wait) {
  int pipeFds[2];
  // Both ends close by themselves when lpstat starts; the copy that dup2 puts on its standard
  // output does not carry the flag and stays open.
  if (pipe2(pipeFds, O_CLOEXEC) != 0) {
    return {};
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  char program[] = "lpstat";
  char option[] = "-v";
  char *argv[] = {program, option, nullptr};
  pid_t pid = -1;
  const int spawned = posix_spawnp(&pid, "lpstat", &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent's write end has to go before reading: while it is open, read would never report the
  // end of the output.
  close(pipeFds[1]);
  std::string out;
  if (spawned == 0) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    char buffer[4096];
    for (;;) {
      // The time left is worked out anew on each turn, so wait bounds the whole reading: with 2000
      // ms, output that arrives after 1500 leaves 500 for the next poll.
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      pollfd entry{pipeFds[0], POLLIN, 0};
      if (left.count() <= 0 || poll(&entry, 1, static_cast<int>(left.count())) <= 0) {
        kill(pid, SIGKILL);  // too slow: a CUPS that does not answer shows no queue
        out.clear();
        break;
      }
      const ssize_t got = read(pipeFds[0], buffer, sizeof buffer);
      if (got <= 0 || out.size() > kMaxListing) {
        break;
      }
      out.append(buffer, static_cast<std::size_t>(got));
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  close(pipeFds[0]);
  return out;
}

}  // namespace

std::vector<std::string> QueuesOnPort(std::string_view lpstat, std::string_view port) {
  std::vector<std::string> queues;
  while (!lpstat.empty()) {
    // Without a final newline, end is npos: substr then takes all that is left, and remove_prefix
    // empties the text, which ends the loop.
    const std::size_t end = lpstat.find('\n');
    std::string_view line = lpstat.substr(0, end);
    lpstat.remove_prefix(end == std::string_view::npos ? lpstat.size() : end + 1);
    if (!line.empty() && line.back() == '\r') {
      line.remove_suffix(1);
    }
    if (!line.starts_with(kPrefix)) {
      continue;
    }
    line.remove_prefix(kPrefix.size());
    // "device for NAME: URI"; a queue's name holds no colon or blank.
    const std::size_t colon = line.find(": ");
    if (colon == std::string_view::npos || colon == 0) {
      continue;
    }
    const std::string_view name = line.substr(0, colon);
    std::string_view uri = line.substr(colon + 2);
    constexpr std::string_view kScheme = "tandril://";
    if (uri.size() < kScheme.size() ||
        !EqualsIgnoringCase(uri.substr(0, kScheme.size()), kScheme)) {
      continue;
    }
    uri.remove_prefix(kScheme.size());
    while (!uri.empty() && uri.back() == '/') {
      uri.remove_suffix(1);
    }
    if (EqualsIgnoringCase(uri, port) && name.find(' ') == std::string_view::npos) {
      queues.emplace_back(name);
    }
  }
  return queues;
}

std::string CupsQueues::Listing() {
  const std::lock_guard<std::mutex> hold(mutex_);
  const auto now = std::chrono::steady_clock::now();
  // read_ tells a listing never fetched from one that came back empty: an empty one is also kept
  // for kQueuesMaxAge. The lock is held while lpstat runs, so callers that arrive meanwhile wait
  // and then use its result.
  if (!read_ || now - readAt_ >= kQueuesMaxAge || now < readAt_) {
    listing_ = RunLpstat(kLpstatWait);
    readAt_ = std::chrono::steady_clock::now();
    read_ = true;
  }
  return listing_;
}

}  // namespace tandril::serve
