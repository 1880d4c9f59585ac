// Running the tandril binary from tests, as a user would from a shell.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/vprinter_mount.h"

namespace tandril::clitest {

struct CliRun {
  int exit = -1;
  std::string out;
  std::string err;
};

inline std::string ReadFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

inline void WriteFile(const std::string &path, const std::string &content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

// In a child of fork(): becomes the tandril binary with `args`, ended by SIGALRM after
// `limitSeconds` when not 0 (the alarm is kept across execv).
[[noreturn]] inline void ExecCli(const std::vector<std::string> &args, unsigned limitSeconds) {
  if (limitSeconds > 0) {
    alarm(limitSeconds);
  }
  std::vector<std::string> all = {testsupport::CliPath()};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char *> argv;
  for (std::string &a : all) {
    argv.push_back(a.data());
  }
  argv.push_back(nullptr);
  execv(argv[0], argv.data());
  _exit(127);
}

inline int ExitCode(int status) {
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Runs the tandril binary with `args`; `input` (when not null) is its standard input. The
// environment is this process's (TestEnvironment exports the module's settings). With
// `limitSeconds`, a run that has not ended by then is ended by SIGALRM (exit 128 + 14),
// so a hang fails the test instead of stopping the suite.
inline constexpr int kExitAlarm = 128 + SIGALRM;
inline CliRun RunCli(const std::vector<std::string> &args, const std::string *input = nullptr,
                     unsigned limitSeconds = 0) {
  char dir[] = "/tmp/tandril-cli-run.XXXXXX";
  if (mkdtemp(dir) == nullptr) {
    return {};
  }
  const std::string outPath = std::string(dir) + "/out";
  const std::string errPath = std::string(dir) + "/err";
  const std::string inPath = std::string(dir) + "/in";
  WriteFile(inPath, input != nullptr ? *input : "");
  const pid_t pid = fork();
  if (pid == 0) {
    const int in = open(inPath.c_str(), O_RDONLY);
    const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(in, STDIN_FILENO);
    dup2(out, STDOUT_FILENO);
    dup2(err, STDERR_FILENO);
    ExecCli(args, limitSeconds);
  }
  CliRun run;
  int status = 0;
  waitpid(pid, &status, 0);
  run.exit = ExitCode(status);
  run.out = ReadFile(outPath);
  run.err = ReadFile(errPath);
  unlink(outPath.c_str());
  unlink(errPath.c_str());
  unlink(inPath.c_str());
  rmdir(dir);
  return run;
}

// Starts one tandril process per argument list at once, output discarded, and waits for
// all; their exit codes, in order.
inline std::vector<int> RunCliTogether(const std::vector<std::vector<std::string>> &runs,
                                       unsigned limitSeconds) {
  std::vector<pid_t> pids;
  for (const std::vector<std::string> &args : runs) {
    const pid_t pid = fork();
    if (pid == 0) {
      const int null = open("/dev/null", O_WRONLY);
      dup2(null, STDOUT_FILENO);
      dup2(null, STDERR_FILENO);
      ExecCli(args, limitSeconds);
    }
    pids.push_back(pid);
  }
  std::vector<int> exits;
  for (const pid_t pid : pids) {
    int status = 0;
    waitpid(pid, &status, 0);
    exits.push_back(ExitCode(status));
  }
  return exits;
}

// Compares byte strings without dumping kilobytes of job into the log.
inline void ExpectSameBytes(const std::string &actual, const std::string &expected,
                            const char *what) {
  const auto diff = std::mismatch(actual.begin(), actual.end(), expected.begin(), expected.end());
  EXPECT_TRUE(actual == expected) << what << ": " << actual.size() << " bytes, expected "
                                  << expected.size() << ", first difference at "
                                  << (diff.first - actual.begin());
}

inline std::string Describe(const CliRun &run) {
  return "exit " + std::to_string(run.exit) + "\nstdout:\n" + run.out + "\nstderr:\n" + run.err;
}

// A failure is one line on stderr that starts with "tandril: ".
inline void ExpectOneErrorLine(const CliRun &run, const std::string &context) {
  EXPECT_THAT(run.err, ::testing::StartsWith("tandril: ")) << context << "\n" << Describe(run);
  EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << context << "\n"
                                                                 << Describe(run);
}

// Two printers, as in the demo: a listed model on LPT1, an unlisted PJL printer on LPT2,
// nothing on LPT3. False when the printer could not be set so.
inline constexpr const char *kListedId = "MFG:ZQ;MDL:ZQ Marlin;CMD:PJL,PCL;CLS:PRINTER;";
inline constexpr const char *kUnlistedId = "MFG:Orvale;MDL:Orvale P20;CMD:PJL,PCL;CLS:PRINTER;";

inline bool SetTwoPrinters(const testsupport::VPrinterMount &printer) {
  return printer.SetDeviceId(0, kListedId) && printer.SetPresent(0, true) &&
         printer.SetDeviceId(1, kUnlistedId) && printer.SetPresent(1, true) &&
         printer.SetPresent(2, false);
}

}  // namespace tandril::clitest
