/*
 * Runs a virtual printer as a child process on a FUSE mount and talks to it through the files it
 * serves. Mount forks and executes the program, then polls until the mount table and a control
 * file both show it is up. The directory is recorded before the fork and the process id after it,
 * so Unmount can clean up from whatever stage was reached. WriteNamed and ReadNamed open the
 * control file anew on each call and hold no descriptor between calls.
 */
#include "vprinter/client.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>
#include <vector>

#include "base/unique_fd.h"
#include "common/whole_file.h"

namespace tandril::vprinter {
namespace {

host::Error Refused(std::string line) {
  return host::Error{host::ErrorKind::kFailed, std::move(line)};
}

using Clock = std::chrono::steady_clock;

// The timeout message in Mount spells out "10 s", so change both together.
constexpr auto kMountWait = std::chrono::seconds(10);
// How long SIGTERM is given before Unmount turns to SIGKILL.
constexpr auto kExitWait = std::chrono::seconds(5);
constexpr auto kPollStep = std::chrono::milliseconds(10);

// /proc/self/mounts writes space, tab, newline and backslash as octal escapes.
std::string UnescapeMountField(std::string_view field) {
  // "\040" becomes 0*64 + 4*8 + 0 = 32, a space. The first digit stops at 3 so that the value fits
  // one byte; a backslash without three such digits after it is copied as it stands.
  std::string out;
  for (std::size_t i = 0; i < field.size(); ++i) {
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

// Blank lines are skipped, so a trailing one does not hide the message. A file that cannot be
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

// The port of the printer's "listening on ADDR:PORT" line; 0 when it wrote none.
std::uint16_t ListenPortIn(const std::string &path) {
  std::ifstream in(path);
  std::string line;
  constexpr std::string_view kMark = " listening on ";
  while (std::getline(in, line)) {
    const std::size_t at = line.find(kMark);
    // The last colon is taken because an IPv6 address has colons of its own: "listening on
    // [::1]:9100" gives 9100.
    const std::size_t colon = line.rfind(':');
    if (at != std::string::npos && colon != std::string::npos && colon > at) {
      const unsigned long port = std::strtoul(line.c_str() + colon + 1, nullptr, 10);
      // The first line that matches decides, even when its number is out of range and the answer
      // is 0.
      return port <= 65535 ? static_cast<std::uint16_t>(port) : 0;
    }
  }
  return 0;
}

// True once `pid` has ended (and is reaped).
bool HasEnded(pid_t pid) {
  // WNOHANG makes waitpid return 0 while the child runs. ECHILD means there is no such child left
  // to wait for, which counts as ended.
  const pid_t done = ::waitpid(pid, nullptr, WNOHANG);
  return done == pid || (done < 0 && errno == ECHILD);
}

bool EndsWithin(pid_t pid, std::chrono::milliseconds limit) {
  const auto until = Clock::now() + limit;
  // The process is checked before the clock, so one that ended during the last sleep is still seen
  // in time.
  while (!HasEnded(pid)) {
    if (Clock::now() >= until) {
      return false;
    }
    std::this_thread::sleep_for(kPollStep);
  }
  return true;
}

// Runs fusermount3 with `args` and waits for it; its output is discarded.
void RunFusermount(const std::vector<std::string> &args) {
  std::vector<char *> argv{const_cast<char *>("fusermount3")};
  for (const std::string &a : args) {
    argv.push_back(const_cast<char *>(a.c_str()));
  }
  argv.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int null = ::open("/dev/null", O_RDWR);
    if (null >= 0) {
      ::dup2(null, STDOUT_FILENO);
      ::dup2(null, STDERR_FILENO);
    }
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  // No outcome is returned: Unmount looks at the mount table afterwards to learn whether the
  // detach worked.
  if (pid > 0) {
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
}

}  // namespace

bool IsMounted(const std::string &dir) {
  std::ifstream mounts("/proc/self/mounts");
  std::string line;
  while (std::getline(mounts, line)) {
    // The mount point is the second field. Splitting at spaces works because spaces inside a name
    // are escaped, so unescaping has to come after the split.
    const std::size_t first = line.find(' ');
    if (first == std::string::npos) {
      continue;
    }
    const std::size_t second = line.find(' ', first + 1);
    const std::string point = UnescapeMountField(std::string_view(line).substr(
        first + 1, second == std::string::npos ? std::string::npos : second - first - 1));
    if (point == dir) {
      return true;
    }
  }
  return false;
}

host::Result<void> Client::Mount(const MountRequest &request) {
  // A Client holds one printer, so an earlier one is taken down before its pid and directory are
  // overwritten.
  Unmount();
  if (::access(request.program.c_str(), X_OK) != 0) {
    return Refused("cannot find the virtual printer " + request.program + ": " +
                   std::strerror(errno));
  }
  if (::access("/dev/fuse", R_OK | W_OK) != 0) {
    return Refused("cannot use /dev/fuse (" + std::string(std::strerror(errno)) +
                   "): the virtual printer needs FUSE");
  }
  // A directory that already exists is accepted, and Unmount will later remove that one too if it
  // is empty.
  if (::mkdir(request.dir.c_str(), 0700) != 0 && errno != EEXIST) {
    return Refused("cannot create " + request.dir + ": " + std::strerror(errno));
  }
  // The mount table names directories by their real path: resolve any link on the way, or
  // the mount would go unrecognised (and could be left behind).
  char resolved[PATH_MAX];
  dir_ = ::realpath(request.dir.c_str(), resolved) != nullptr ? std::string(resolved) : request.dir;

  // Everything the child needs is made before fork: after it only exec-safe calls.
  std::vector<std::string> args{request.program, "--foreground", dir_};
  if (request.allowOther) {
    args.insert(args.begin() + 1, "--allow-other");
  }
  if (!request.listen.empty()) {
    args.insert(args.begin() + 1, {"--listen", request.listen, "--listen-printer",
                                   std::to_string(request.listenPrinter)});
  }
  std::vector<char *> argv;
  // Take the pointers after the last insert: inserting moves the strings and would leave argv
  // dangling.
  for (std::string &a : args) {
    argv.push_back(a.data());
  }
  argv.push_back(nullptr);
  // Read before the fork so that the child can compare it with its own parent.
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid < 0) {
    return Refused("cannot start the virtual printer: " + std::string(std::strerror(errno)));
  }
  if (pid == 0) {
    if (request.ownProcessGroup) {
      ::setpgid(0, 0);
    }
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    // The death signal covers a parent that dies after prctl. If it died before, the child already
    // has another parent and must leave by itself.
    if (::getppid() != parent) {
      ::_exit(1);
    }
    // A blocked signal mask survives both fork and exec; left in place, it could keep SIGTERM from
    // reaching the printer.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    const int in = ::open("/dev/null", O_RDONLY);
    // Truncating matters: the port and the last line are read from this log, and lines of an
    // earlier run would be mistaken for this one's.
    const int log = ::open(request.logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (in >= 0 && log >= 0) {
      ::dup2(in, STDIN_FILENO);
      ::dup2(log, STDOUT_FILENO);
      ::dup2(log, STDERR_FILENO);
    }
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  pid_ = pid;
  const std::string ready = CtlPath(0, CtlFile::kPresent);
  const auto until = Clock::now() + kMountWait;
  for (;;) {
    struct stat info {};
    // The mount table shows that the mount exists; the stat shows that the control tree behind it
    // answers.
    if (IsMounted(dir_) && ::stat(ready.c_str(), &info) == 0) {
      if (!request.listen.empty()) {
        // The port is bound, and its line written, before the mount comes up.
        listenPort_ = ListenPortIn(request.logPath);
        if (listenPort_ == 0) {
          Unmount();
          return Refused("the virtual printer mounted but names no port it listens on");
        }
      }
      return {};
    }
    if (HasEnded(pid_)) {
      // HasEnded has reaped the child, so its number may be reused. Clear it first, or Unmount
      // would signal a process that is not ours.
      pid_ = -1;
      const std::string why = LastLineOf(request.logPath);
      Unmount();
      return Refused("the virtual printer stopped before it was mounted" +
                     (why.empty() ? std::string() : ": " + why));
    }
    // The callback is optional, and calling an empty std::function would throw.
    const bool cancelled = request.cancelled && request.cancelled();
    if (cancelled || Clock::now() >= until) {
      Unmount();
      return Refused(cancelled ? "interrupted while mounting the virtual printer"
                               : "the virtual printer did not come up within 10 s");
    }
    std::this_thread::sleep_for(kPollStep);
  }
}

// Safe to call again: with no process and no directory recorded it returns true at once.
bool Client::Unmount() {
  // SIGTERM first: the printer then unmounts itself, also while a device file is open.
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    if (!EndsWithin(pid_, kExitWait)) {
      ::kill(pid_, SIGKILL);
      // SIGKILL cannot be caught or ignored, so this wait has no time limit; it is repeated when a
      // signal interrupts it.
      while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
      }
    }
    pid_ = -1;
  }
  if (dir_.empty()) {
    return true;
  }
  // A server that died leaves "transport endpoint not connected" behind: detach it.
  if (IsMounted(dir_) && ::umount2(dir_.c_str(), MNT_DETACH) != 0) {
    // umount2 needs mount privileges, while fusermount3 lets an ordinary user detach their own
    // FUSE mount. The -z asks for a lazy detach, as MNT_DETACH does.
    RunFusermount({"-u", "-z", dir_});
  }
  // On failure dir_ is kept, so a later call or the destructor tries the detach again.
  if (IsMounted(dir_)) {
    return false;
  }
  ::rmdir(dir_.c_str());
  dir_.clear();
  return true;
}

std::string Client::DevicePath(int index) const {
  return dir_ + "/lp" + std::to_string(index);
}

std::string Client::CtlPath(int index, std::string_view name) const {
  return dir_ + "/ctl/lp" + std::to_string(index) + "/" + std::string(name);
}

host::Result<void> Client::WriteNamed(int index, std::string_view name,
                                      std::string_view content) const {
  const std::string path = CtlPath(index, name);
  // Without O_CREAT, a name the printer does not serve makes the open fail.
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC));
  if (!fd.valid()) {
    return Refused("cannot write " + path + ": " + std::strerror(errno));
  }
  if (const host::Result<void> written = host::WriteAll(fd.get(), content); !written) {
    return Refused("cannot write " + path + ": " + written.error().message);
  }
  // A FUSE file system can report an error as late as close, so the write counts as done only
  // after this succeeds.
  if (fd.close() != 0) {
    return Refused("cannot write " + path + ": " + std::strerror(errno));
  }
  return {};
}

host::Result<std::string> Client::ReadNamed(int index, std::string_view name) const {
  const std::string path = CtlPath(index, name);
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) {
    return Refused("cannot read " + path + ": " + std::strerror(errno));
  }
  std::string content;
  if (const host::Result<void> read = host::ReadAll(fd.get(), content); !read) {
    return Refused("cannot read " + path + ": " + read.error().message);
  }
  return content;
}

}  // namespace tandril::vprinter
