/*
 * Runs a private cupsd for a test, out of one temporary directory that holds its programs,
 * configuration, spool, socket and logs. The constructor makes the directory and Start fills it,
 * has cupsd check the configuration, launches the daemon and polls until it answers. The query
 * methods either run a CUPS client through Client, which names the private socket, and pick the
 * answer out of its printed text, or read files the daemon and its children left in the directory.
 * The destructor stops the daemon before deleting the directory.
 */
#include "support/cups_server.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/child_process.h"
#include "support/vprinter_mount.h"

extern char **environ;

namespace tandril::cupstest {
namespace {

namespace fs = std::filesystem;
using testsupport::FileText;
using Clock = std::chrono::steady_clock;

// The timeout message in Start spells this wait out as 10 s, so change both together.
constexpr auto kStartWait = std::chrono::seconds(10);
constexpr auto kStopWait = std::chrono::seconds(10);
// Pause between two polls; each poll also starts an lpstat process, so the real step is longer.
constexpr auto kPollStep = std::chrono::milliseconds(5);
// cupsd's own helpers (cups-deviced for lpinfo -v); the backend and filter are ours.
constexpr const char *kSystemDaemonDir = "/usr/lib/cups/daemon";

bool WriteFile(const std::string &path, const std::string &text) {
  std::ofstream out(path, std::ios::trunc);
  out << text;
  return static_cast<bool>(out);
}

// cupsd refuses programs that are not root's or that others may change.
bool Install(const std::string &from, const std::string &to, std::string &error) {
  std::error_code failed;
  fs::copy_file(from, to, fs::copy_options::overwrite_existing, failed);
  // copy_file carries the source's mode over, so the mode is set here whatever the build tree had:
  // only the owner may write, and lp may still read and run the copy.
  if (failed || chmod(to.c_str(), 0755) != 0) {
    error = "cannot copy " + from + " to " + to + ": " + failed.message();
    return false;
  }
  return true;
}

// Runs argv with `env` added to this process's environment; stdout and stderr go to
// `outputFd` (or are captured when it is -1).
CommandResult Run(std::vector<std::string> argv, const std::vector<std::string> &env) {
  std::vector<std::string> environment = env;
  // This process's variables go after those in `env`, because getenv returns the first match: a
  // CUPS_SERVER passed in `env` wins over one the test itself was started with.
  for (char **e = environ; *e != nullptr; ++e) {
    environment.emplace_back(*e);
  }
  std::vector<char *> args = Pointers(argv);
  std::vector<char *> envp = Pointers(environment);
  int pipeFds[2];
  CommandResult result;
  // Close-on-exec drops both original pipe ends when the child executes its program; the copies
  // dup2 makes on 1 and 2 do not inherit the flag and stay open.
  if (pipe2(pipeFds, O_CLOEXEC) != 0) {
    result.output = std::string("pipe: ") + std::strerror(errno);
    return result;
  }
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(pipeFds[1], 1);
    dup2(pipeFds[1], 2);
    execvpe(args[0], args.data(), envp.data());
    // Reached only when the program could not be executed. _exit skips the exit handlers and stdio
    // buffers copied from the test process, and 127 is the status a shell gives for a command it
    // cannot find.
    _exit(127);
  }
  // The parent's write end must go before reading: while it is open, read would wait for ever
  // instead of reporting the end of the output.
  close(pipeFds[1]);
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(pipeFds[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      break;
    }
    result.output.append(buffer, static_cast<std::size_t>(n));
  }
  close(pipeFds[0]);
  int status = 0;
  // The wait comes after the output is drained, so a child that fills the pipe cannot block both
  // sides. A failed fork or a death by signal leaves the status at -1.
  if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status)) {
    result.status = WEXITSTATUS(status);
  }
  return result;
}

// The sanitizers' options as given to this test, with their reports sent to files.
std::string SanitizerOptions(const char *name, const std::string &logPath) {
  const char *given = std::getenv(name);
  std::string options = given != nullptr ? given : "";
  if (!options.empty()) {
    options += ":";
  }
  // Options are joined by colons: "a=1" becomes "a=1:log_path=...", and with nothing given only
  // the log_path part remains.
  return options + "log_path=" + logPath;
}

// `lpstat -o` lists each job on a line of its own, its id first.
bool ListsJob(const std::string &listing, const std::string &jobId) {
  // The space after the id keeps Q-1 from matching Q-10, and the start of text or newline before
  // it keeps Q-1 from matching inside a longer queue name.
  return listing.starts_with(jobId + " ") || listing.find("\n" + jobId + " ") != std::string::npos;
}

}  // namespace

CupsServer::CupsServer(const std::map<std::string, std::string> &environment) {
  char pattern[] = "/tmp/tandril-cupsd-XXXXXX";
  if (mkdtemp(pattern) == nullptr) {
    error_ = std::string("mkdtemp: ") + std::strerror(errno);
    return;
  }
  // Set only once the directory exists, since the destructor deletes whatever dir_ names when it
  // is not empty.
  dir_ = pattern;
  ok_ = Start(environment);
}

CupsServer::~CupsServer() {
  Stop();
  if (!dir_.empty()) {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
}

bool CupsServer::Start(const std::map<std::string, std::string> &environment) {
  // cupsd's backends run as lp: everything they need must be reachable by it.
  chmod(dir_.c_str(), 0755);
  // Parents stand before their children, as mkdir creates one level at a time: "bin" has to
  // precede "bin/backend".
  for (const char *sub : {"conf", "bin", "bin/backend", "bin/filter", "bin/lib", "spool", "tmp",
                          "cache", "state", "log", "sanitizer"}) {
    mkdir((dir_ + "/" + sub).c_str(), 0755);
  }
  // Backends running as lp must be able to create report files here. A separate chmod is needed
  // because the umask would strip the write bits from mkdir's mode.
  chmod((dir_ + "/sanitizer").c_str(), 01777);
  socket_ = dir_ + "/cupsd.sock";
  if (symlink(kSystemDaemonDir, (dir_ + "/bin/daemon").c_str()) != 0 ||
      !Install(BackendPath(), dir_ + "/bin/backend/tandril", error_) ||
      !Install(FilterPath(), dir_ + "/bin/filter/tandril-probe-filter", error_)) {
    // Install fills error_ when it fails, so an empty error_ means the symlink was the step that
    // failed.
    if (error_.empty()) {
      error_ = std::string("symlink: ") + std::strerror(errno);
    }
    return false;
  }
  // The backend finds the module and the database library in ../lib, as when installed
  // beside them.
  for (const auto &entry : fs::directory_iterator(LibraryDir())) {
    // Matching by prefix also takes in names with a version suffix, such as libtandril.so.0.
    const std::string name = entry.path().filename().string();
    if ((name.starts_with("libtandril.so") || name.starts_with("libperidb.so")) &&
        !Install(entry.path().string(), dir_ + "/bin/lib/" + name, error_)) {
      return false;
    }
  }

  std::ostringstream cupsd;
  // Failed jobs are kept and retried after one second, so a test can see a job recover without a
  // long wait.
  cupsd << "LogLevel debug\n"
        << "Listen " << socket_ << "\n"
        << "Browsing No\n"
        << "WebInterface No\n"
        << "JobRetryInterval 1\n"
        << "JobRetryLimit 30\n"
        << "ErrorPolicy retry-job\n"
        << "DefaultAuthType None\n"
        << "<Policy default>\n  <Limit All>\n    Order deny,allow\n  </Limit>\n</Policy>\n";
  std::ostringstream files;
  files << "ServerRoot " << dir_ << "/conf\n"
        << "ServerBin " << dir_ << "/bin\n"
        << "RequestRoot " << dir_ << "/spool\n"
        << "TempDir " << dir_ << "/tmp\n"
        << "CacheDir " << dir_ << "/cache\n"
        << "StateDir " << dir_ << "/state\n"
        << "DataDir /usr/share/cups\n"
        << "AccessLog " << dir_ << "/log/access_log\n"
        << "ErrorLog " << dir_ << "/log/error_log\n"
        << "PageLog " << dir_ << "/log/page_log\n"
        << "Printcap " << dir_ << "/printcap\n"
        << "User lp\nGroup lp\nSystemGroup root\n";
  for (const auto &[name, value] : environment) {
    // Each variable takes one line of the file, so neither a name nor a value may contain a
    // newline.
    files << "SetEnv " << name << " " << value << "\n";
  }
  const std::string reports = dir_ + "/sanitizer/report";
  files << "SetEnv ASAN_OPTIONS " << SanitizerOptions("ASAN_OPTIONS", reports) << "\n"
        << "SetEnv UBSAN_OPTIONS " << SanitizerOptions("UBSAN_OPTIONS", reports) << "\n"
        << "PassEnv LD_LIBRARY_PATH\n";
  const std::string cupsdConf = dir_ + "/conf/cupsd.conf";
  const std::string filesConf = dir_ + "/conf/cups-files.conf";
  if (!WriteFile(cupsdConf, cupsd.str()) || !WriteFile(filesConf, files.str())) {
    error_ = "cannot write the configuration in " + dir_;
    return false;
  }
  // With -t cupsd only checks the files and exits, which gives a readable reason before a daemon
  // is started.
  const CommandResult check = Run({"cupsd", "-t", "-c", cupsdConf, "-s", filesConf}, {});
  if (check.status != 0) {
    error_ = "cupsd -t refused the configuration: " + check.output;
    return false;
  }

  const std::string out = dir_ + "/log/cupsd.out";
  // cupsd goes when the test goes, however it ends.
  const int pid = testsupport::StartLogged({"cupsd", "-f", "-c", cupsdConf, "-s", filesConf}, out);
  if (pid < 0) {
    error_ = std::string("fork: ") + std::strerror(errno);
    return false;
  }
  // Stored before the polling begins, so the destructor stops the daemon even when it never
  // answers in time.
  pid_ = pid;
  const auto deadline = Clock::now() + kStartWait;
  for (;;) {
    // A daemon that is down makes lpstat print "scheduler is not running", which does not contain
    // this text.
    if (Client({"lpstat", "-r"}).output.find("scheduler is running") != std::string::npos) {
      return true;
    }
    if (testsupport::HasEnded(pid_)) {
      // Forgets the ended process, so Stop does not act on its number later.
      pid_ = -1;
      error_ = "cupsd ended at start: " + FileText(out) + FileText(dir_ + "/log/error_log");
      return false;
    }
    if (Clock::now() >= deadline) {
      error_ = "cupsd did not answer within 10 s: " + FileText(dir_ + "/log/error_log");
      return false;
    }
    std::this_thread::sleep_for(kPollStep);
  }
}

void CupsServer::Stop() {
  // Makes a second call, or one before any daemon was started, do nothing.
  if (pid_ <= 0) {
    return;
  }
  testsupport::StopChild(pid_, kStopWait);
  pid_ = -1;
}

CommandResult CupsServer::Client(const std::vector<std::string> &argv) const {
  // CUPS clients take a CUPS_SERVER value that begins with a slash as the path of a local socket.
  return Run(argv, {"CUPS_SERVER=" + socket_});
}

std::string CupsServer::JobIdFrom(const std::string &lpOutput) {
  constexpr std::string_view kLead = "request id is ";
  const std::size_t at = lpOutput.find(kLead);
  if (at == std::string::npos) {
    return {};
  }
  const std::size_t start = at + kLead.size();
  // For "request id is Q-7 (1 file(s))" the lead is 14 characters, the next space is at 17, and
  // the 3 characters between are "Q-7". Without a later space the rest of the text is taken.
  return lpOutput.substr(start, lpOutput.find(' ', start) - start);
}

bool CupsServer::WaitCompleted(const std::string &jobId, double seconds) const {
  const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                           std::chrono::duration<double>(seconds));
  // The time is checked before each query, so zero seconds gives false without asking, and a slow
  // lpstat can carry the wait past the deadline.
  while (Clock::now() < deadline) {
    if (ListsJob(Client({"lpstat", "-W", "completed", "-o"}).output, jobId)) {
      return true;
    }
    std::this_thread::sleep_for(kPollStep);
  }
  return false;
}

bool CupsServer::JobPending(const std::string &jobId) const {
  // An unknown job, or an lpstat that failed and listed nothing, also gives false.
  return ListsJob(Client({"lpstat", "-W", "not-completed", "-o"}).output, jobId);
}

std::string CupsServer::Alerts(const std::string &queue) const {
  const std::string listing = Client({"lpstat", "-l", "-p", queue}).output;
  constexpr std::string_view kLead = "Alerts:";
  const std::size_t at = listing.find(kLead);
  if (at == std::string::npos) {
    return {};
  }
  const std::size_t start = listing.find_first_not_of(' ', at + kLead.size());
  // "Alerts: media-empty" followed by a newline gives "media-empty"; when the newline comes
  // straight after the colon the result is empty.
  return listing.substr(start, listing.find('\n', start) - start);
}

std::string CupsServer::ErrorLog() const {
  return FileText(dir_ + "/log/error_log");
}

std::string CupsServer::ErrorLogLines(const std::vector<std::string> &words) const {
  std::istringstream log(ErrorLog());
  std::string kept;
  for (std::string line; std::getline(log, line);) {
    for (const std::string &word : words) {
      if (line.find(word) != std::string::npos) {
        kept += line + "\n";
        // A line holding several of the words is kept once.
        break;
      }
    }
  }
  return kept;
}

std::string CupsServer::SanitizerReports() const {
  std::string reports;
  std::error_code ignored;
  // The sanitizers add the process id to log_path, so each reporting process has a file of its
  // own. A directory that cannot be opened yields no entries.
  for (const auto &entry : fs::directory_iterator(dir_ + "/sanitizer", ignored)) {
    reports += entry.path().string() + ":\n" + FileText(entry.path().string());
  }
  return reports;
}

std::vector<char *> Pointers(std::vector<std::string> &texts) {
  std::vector<char *> out;
  for (std::string &t : texts) {
    // These point into the strings themselves, so changing or resizing `texts` afterwards can
    // leave them dangling.
    out.push_back(t.data());
  }
  out.push_back(nullptr);
  return out;
}

std::string BackendPath() {
  return TANDRIL_CUPS_BACKEND_PATH;
}

std::string FilterPath() {
  return TANDRIL_CUPS_FILTER_PATH;
}

std::string LibraryDir() {
  return fs::path(testsupport::ModulePath()).parent_path().string();
}

}  // namespace tandril::cupstest
