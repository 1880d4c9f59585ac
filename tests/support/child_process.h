// Test support: a helper program run as a child of the test, its output in a log file, and
// stopped again however the test ends.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace tandril::testsupport {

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
