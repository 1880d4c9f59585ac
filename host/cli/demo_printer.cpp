/*
 * Runs a virtual printer as a child process mounted through FUSE, and takes the mount, the process
 * and the temporary directory down again. Mount checks what it needs, forks the program and polls
 * until the mount is listed and its control tree answers; if that fails it calls Unmount itself.
 * An interrupt reaches this code only as a flag that the polling loop reads, so teardown runs in
 * normal code and not in a signal handler. Unmount has to come before the temporary directory
 * goes, because that removal does not enter a file system still mounted below.
 */
#include "cli/demo_printer.h"

#include <fcntl.h>
#include <ftw.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "base/unique_fd.h"
#include "common/whole_file.h"

namespace tandril::cli {
namespace {

// Mount's timeout message spells out "10 s" by itself, so a change here needs one there too.
constexpr auto kMountWait = std::chrono::seconds(10);
constexpr auto kExitWait = std::chrono::seconds(5);
constexpr auto kPollStep = std::chrono::milliseconds(20);
// Limits how many directories nftw holds open at once, not how deep it can go.
constexpr int kNftwDescriptors = 16;

// A handler may portably write this type while other code reads it. Nothing here sets it back to
// 0, so one interrupt holds for the rest of the process.
volatile sig_atomic_t g_interrupted = 0;

void OnInterrupt(int) {
  g_interrupted = 1;
}

// /proc/self/mounts writes space, tab, newline and backslash as octal escapes.
std::string UnescapeMountField(std::string_view field) {
  std::string out;
  for (std::size_t i = 0; i < field.size(); ++i) {
    // Three characters must follow the backslash, so a cut-off escape is copied as it stands. A
    // first digit of at most 3 keeps the value within one byte: \040 gives 0*64 + 4*8 + 0 = 32, a
    // space.
    if (field[i] == '\\' && i + 3 < field.size()) {
      const char a = field[i + 1], b = field[i + 2], c = field[i + 3];
      if (a >= '0' && a <= '3' && b >= '0' && b <= '7' && c >= '0' && c <= '7') {
        out += static_cast<char>((a - '0') * 64 + (b - '0') * 8 + (c - '0'));
        i += 3;
        continue;
      }
    }
    out += field[i];
  }
  return out;
}

// Runs a program and waits for it; true when it exited 0. Its output is discarded.
bool RunQuietly(const std::vector<std::string> &argv) {
  const pid_t pid = ::fork();
  if (pid < 0) {
    return false;
  }
  if (pid == 0) {
    const int null = ::open("/dev/null", O_RDWR);
    if (null >= 0) {
      ::dup2(null, STDOUT_FILENO);
      ::dup2(null, STDERR_FILENO);
    }
    std::vector<char *> args;
    for (const std::string &a : argv) {
      // These pointers borrow from argv, which stays alive until the exec; exec does not write
      // through them.
      args.push_back(const_cast<char *>(a.c_str()));
    }
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A program that could not be executed ends with 127 and so counts as a failure, as does one
  // killed by a signal.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Waits up to `limit` for process `pid` to end; true when it has.
bool WaitForExit(pid_t pid, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    int status = 0;
    const pid_t r = ::waitpid(pid, &status, WNOHANG);
    // ECHILD means no such child is left to wait for, which counts as ended. Checking before the
    // deadline gives at least one look even with a limit of zero.
    if (r == pid || (r < 0 && errno == ECHILD)) {
      return true;
    }
    if (std::chrono::steady_clock::now() >= until) {
      return false;
    }
    std::this_thread::sleep_for(kPollStep);
  }
}

// FTW_DEPTH makes nftw report a directory as FTW_DP after its contents, so rmdir comes when they
// have been handled. Returning 0 keeps the walk going when one entry cannot be removed.
int RemoveEntry(const char *path, const struct stat *, int type, struct FTW *) {
  if (type == FTW_DP) {
    ::rmdir(path);
  } else {
    ::unlink(path);
  }
  return 0;
}

// Empty lines are skipped, so a trailing one does not hide the message; a file that cannot be
// opened gives an empty string.
std::string LastLineOf(const std::string &path) {
  std::ifstream in(path);
  std::string line;
  std::string last;
  while (std::getline(in, line)) {
    if (!line.empty()) {
      last = line;
    }
  }
  return last;
}

}  // namespace

void CatchInterrupts() {
  struct sigaction action {};
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  // Restart system calls: the module's timed waits must not be cut short by a signal.
  action.sa_flags = SA_RESTART;
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    ::sigaction(signal, &action, nullptr);
  }
  // Output into a closed pipe must not end the demo before it has unmounted.
  ::signal(SIGPIPE, SIG_IGN);
}

bool Interrupted() {
  return g_interrupted != 0;
}

bool IsMounted(const std::string &dir) {
  std::ifstream mounts("/proc/self/mounts");
  std::string line;
  while (std::getline(mounts, line)) {
    const std::size_t first = line.find(' ');
    if (first == std::string::npos) {
      continue;
    }
    // The mount point is the second field: in "dev /tmp/x fuse rw" the spaces are at 3 and 10, so
    // 10 - 3 - 1 = 6 characters are taken from position 4. The comparison is exact, so dir must be
    // absolute with its links resolved.
    const std::size_t second = line.find(' ', first + 1);
    const std::string point = UnescapeMountField(std::string_view(line).substr(
        first + 1, second == std::string::npos ? std::string::npos : second - first - 1));
    if (point == dir) {
      return true;
    }
  }
  return false;
}

TempDirectory::~TempDirectory() {
  if (!path_.empty()) {
    // FTW_MOUNT: never step into a file system mounted below, FTW_PHYS: never follow links.
    ::nftw(path_.c_str(), RemoveEntry, kNftwDescriptors, FTW_DEPTH | FTW_PHYS | FTW_MOUNT);
  }
}

bool TempDirectory::Create(std::string &error) {
  const char *base = std::getenv("TMPDIR");
  // A relative TMPDIR is passed over for /tmp. mkdtemp fills in the XXXXXX in place, so pattern
  // holds the created name afterwards.
  std::string pattern =
      std::string(base != nullptr && *base == '/' ? base : "/tmp") + "/tandril-demo.XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) {
    error = "cannot create a temporary directory: " + std::string(std::strerror(errno));
    return false;
  }
  // The mount table names directories by their real path: resolve any link on the way, or
  // the mount would go unrecognised (and could be left behind).
  char resolved[PATH_MAX];
  path_ = ::realpath(pattern.c_str(), resolved) != nullptr ? std::string(resolved) : pattern;
  return true;
}

bool VirtualPrinter::Mount(const std::string &program, const std::string &mountDir,
                           const std::string &logPath, std::string &error) {
  if (::access(program.c_str(), X_OK) != 0) {
    error = "cannot find the virtual printer " + program + ": " + std::strerror(errno);
    return false;
  }
  if (::access("/dev/fuse", R_OK | W_OK) != 0) {
    error = "cannot use /dev/fuse (" + std::string(std::strerror(errno)) + "): the demo needs FUSE";
    return false;
  }
  if (::mkdir(mountDir.c_str(), 0700) != 0 && errno != EEXIST) {
    error = "cannot create " + mountDir + ": " + std::strerror(errno);
    return false;
  }
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid < 0) {
    error = "cannot start the virtual printer: " + std::string(std::strerror(errno));
    return false;
  }
  if (pid == 0) {
    // Its own process group keeps a Ctrl-C at the terminal for the demo, which unmounts in
    // order; should the demo die outright, the printer is told to stop and unmount itself.
    ::setpgid(0, 0);
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    // The death signal covers only a parent that dies after prctl; a changed parent id shows that
    // it was gone earlier.
    if (::getppid() != parent) {
      ::_exit(1);
    }
    // Without a log the printer still runs, on the inherited output. The dup2 copies do not carry
    // O_CLOEXEC, so they survive the exec.
    const int log = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (log >= 0) {
      ::dup2(log, STDOUT_FILENO);
      ::dup2(log, STDERR_FILENO);
    }
    ::execl(program.c_str(), program.c_str(), "-f", mountDir.c_str(), static_cast<char *>(nullptr));
    ::_exit(127);
  }
  // Both members are set before the loop because Unmount works from them on the failure paths.
  pid_ = pid;
  mountDir_ = mountDir;
  const std::string ready = mountDir + "/ctl/lp0";
  const auto until = std::chrono::steady_clock::now() + kMountWait;
  for (;;) {
    struct stat info {};
    // A listed mount alone is not enough: stat shows that the printer answers for its control
    // tree. Asking IsMounted first keeps a plain directory of that name from passing.
    if (IsMounted(mountDir) && ::stat(ready.c_str(), &info) == 0) {
      return true;
    }
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      // waitpid has reaped the child, so its number may be reused; clearing it keeps Unmount from
      // signalling a stranger.
      pid_ = -1;
      const std::string why = LastLineOf(logPath);
      error = "the virtual printer stopped before it was mounted" +
              (why.empty() ? std::string() : ": " + why);
      Unmount();
      return false;
    }
    if (std::chrono::steady_clock::now() >= until || Interrupted()) {
      error = Interrupted() ? "interrupted while mounting the virtual printer"
                            : "the virtual printer did not come up within 10 s";
      Unmount();
      return false;
    }
    std::this_thread::sleep_for(kPollStep);
  }
}

bool VirtualPrinter::Unmount() {
  // Empty before Mount and after a successful unmount, which lets the destructor call this again
  // without effect.
  if (mountDir_.empty()) {
    return true;
  }
  // The orderly way first; the others only when it fails (a file still open, a dead
  // server leaving "transport endpoint not connected" behind).
  if (IsMounted(mountDir_)) {
    // A failed command is checked against the mount table, since the mount may have gone by itself
    // meanwhile.
    if (!RunQuietly({"fusermount3", "-u", mountDir_}) && IsMounted(mountDir_)) {
      if (::umount2(mountDir_.c_str(), 0) != 0 && IsMounted(mountDir_)) {
        if (!RunQuietly({"fusermount3", "-u", "-z", mountDir_})) {
          (void)::umount2(mountDir_.c_str(), MNT_DETACH);
        }
      }
    }
  }
  // A FUSE server normally ends once unmounted, so it gets 5 s before SIGTERM and 5 s more before
  // SIGKILL; with the last wait this takes up to about 15 s.
  if (pid_ > 0) {
    if (!WaitForExit(pid_, kExitWait)) {
      ::kill(pid_, SIGTERM);
      if (!WaitForExit(pid_, kExitWait)) {
        ::kill(pid_, SIGKILL);
        WaitForExit(pid_, kExitWait);
      }
    }
    pid_ = -1;
  }
  const bool gone = !IsMounted(mountDir_);
  // While the mount remains, mountDir_ is kept so that a later call can try again.
  if (gone) {
    ::rmdir(mountDir_.c_str());
    mountDir_.clear();
  }
  return gone;
}

std::string VirtualPrinter::DevicePath(int index) const {
  return fmt::format("{}/lp{}", mountDir_, index);
}

bool VirtualPrinter::WriteCtl(int index, std::string_view file, std::string_view content,
                              std::string &error) const {
  const std::string path = fmt::format("{}/ctl/lp{}/{}", mountDir_, index, file);
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC));
  // The result of close counts too, because a FUSE file system may report a failed write only
  // then.
  if (!fd.valid() || !host::WriteAll(fd.get(), content) || fd.close() != 0) {
    error = "cannot write " + path + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

bool VirtualPrinter::ReadCtl(int index, std::string_view file, std::string &content,
                             std::string &error) const {
  const std::string path = fmt::format("{}/ctl/lp{}/{}", mountDir_, index, file);
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  // Cleared before the check, so a failed open does not leave text from an earlier call.
  content.clear();
  if (!fd.valid() || !host::ReadAll(fd.get(), content)) {
    error = "cannot read " + path + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

}  // namespace tandril::cli
