// Test support: a private cupsd in a temporary directory, with this build's backend (and
// the test filter) in its ServerBin, and clients pointed at it.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace tandril::cupstest {

struct CommandResult {
  int status = -1;     // exit status, or -1 when it did not run or ended by a signal
  std::string output;  // stdout and stderr together
};

class CupsServer {
 public:
  // `environment`: variables cupsd hands its backends (SetEnv in cups-files.conf). Starts
  // cupsd (checked first with cupsd -t) and waits until it answers; ok() says whether it
  // did, error() why not. Tests must fail, not skip, when it did not.
  explicit CupsServer(const std::map<std::string, std::string> &environment);
  ~CupsServer();
  CupsServer(const CupsServer &) = delete;
  CupsServer &operator=(const CupsServer &) = delete;

  [[nodiscard]] bool ok() const { return ok_; }
  [[nodiscard]] const std::string &error() const { return error_; }
  // The temporary directory: every user may enter it (cupsd's backends run as lp).
  [[nodiscard]] const std::string &dir() const { return dir_; }

  // Runs a CUPS client (lpadmin, lp, lpstat, lpinfo, cancel) against this cupsd.
  [[nodiscard]] CommandResult Client(const std::vector<std::string> &argv) const;

  // The job id `lp` printed ("request id is Q-7 (1 file(s))"), or empty.
  [[nodiscard]] static std::string JobIdFrom(const std::string &lpOutput);

  // Waits until `lpstat -W completed` lists the job; false after `seconds`.
  [[nodiscard]] bool WaitCompleted(const std::string &jobId, double seconds) const;
  // True while the job is neither completed nor cancelled.
  [[nodiscard]] bool JobPending(const std::string &jobId) const;
  // The printer's state reasons as `lpstat -l -p` shows them ("Alerts:" line).
  [[nodiscard]] std::string Alerts(const std::string &queue) const;

  // cupsd's error log (the backend's messages land there).
  [[nodiscard]] std::string ErrorLog() const;
  // The lines of the error log that hold any of `words`, each with its newline.
  [[nodiscard]] std::string ErrorLogLines(const std::vector<std::string> &words) const;
  // What the sanitizers reported in processes cupsd started (empty when nothing).
  [[nodiscard]] std::string SanitizerReports() const;

 private:
  bool Start(const std::map<std::string, std::string> &environment);
  void Stop();

  bool ok_ = false;
  std::string error_;
  std::string dir_;
  std::string socket_;
  int pid_ = -1;
};

// The texts' buffers and a closing null, as execve takes them; `texts` must outlive them.
std::vector<char *> Pointers(std::vector<std::string> &texts);

// Paths the build configured.
std::string BackendPath();
std::string FilterPath();
std::string LibraryDir();  // the directory holding libtandril.so.0 and libperidb.so

}  // namespace tandril::cupstest
