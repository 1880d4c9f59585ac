#include "support/vprinter_mount.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "base/unique_fd.h"
#include "common/whole_file.h"
#include "support/child_process.h"

namespace tandril::testsupport {
namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kMountWait = std::chrono::seconds(10);
constexpr auto kExitWait = std::chrono::seconds(5);
constexpr auto kPollStep = std::chrono::milliseconds(10);

// Mounted: the directory sits on another device than its parent.
bool IsMounted(const std::string &dir) {
  struct stat self {};
  struct stat parent {};
  if (stat(dir.c_str(), &self) != 0 || stat((dir + "/..").c_str(), &parent) != 0) {
    return false;
  }
  return self.st_dev != parent.st_dev;
}

}  // namespace

VPrinterMount::VPrinterMount(Access who) {
  if (access("/dev/fuse", R_OK | W_OK) != 0) {
    error_ = std::string("/dev/fuse is not usable: ") + std::strerror(errno);
    return;
  }
  const std::string program = VPrinterPath();
  if (program.empty() || access(program.c_str(), X_OK) != 0) {
    error_ = "tandril-vprinter is not built (" + program + ")";
    return;
  }
  char pattern[] = "/tmp/tandril-vprinter-XXXXXX";
  if (mkdtemp(pattern) == nullptr) {
    error_ = std::string("cannot create a mount directory: ") + std::strerror(errno);
    return;
  }
  dir_ = pattern;
  const std::string log = dir_ + ".log";

  std::vector<std::string> args{program, "--foreground", dir_};
  if (who == Access::kEveryone) {
    args.insert(args.begin() + 1, "--allow-other");
  }
  // The printer goes when the test process goes, however it ends.
  const int pid = StartLogged(std::move(args), log);
  if (pid < 0) {
    error_ = std::string("fork: ") + std::strerror(errno);
    return;
  }
  pid_ = pid;

  const auto deadline = Clock::now() + kMountWait;
  while (!IsMounted(dir_)) {
    if (HasEnded(pid_)) {
      pid_ = -1;
      error_ = "tandril-vprinter ended before mounting: " + FileText(log);
      return;
    }
    if (Clock::now() >= deadline) {
      error_ = "tandril-vprinter did not mount within 10 s: " + FileText(log);
      return;
    }
    std::this_thread::sleep_for(kPollStep);
  }
  ok_ = true;
}

VPrinterMount::~VPrinterMount() {
  if (pid_ > 0) {
    StopChild(pid_, kExitWait);
  }
  if (dir_.empty()) {
    return;
  }
  if (IsMounted(dir_) && umount2(dir_.c_str(), MNT_DETACH) != 0) {
    const std::string command = "fusermount3 -u -z '" + dir_ + "' >/dev/null 2>&1";
    [[maybe_unused]] const int ignored = std::system(command.c_str());
  }
  rmdir(dir_.c_str());
  unlink((dir_ + ".log").c_str());
}

std::string VPrinterMount::DevicePath(int index) const {
  return dir_ + "/lp" + std::to_string(index);
}

std::string VPrinterMount::CtlPath(int index, std::string_view file) const {
  return dir_ + "/ctl/lp" + std::to_string(index) + "/" + std::string(file);
}

bool VPrinterMount::WriteCtl(int index, std::string_view file, std::string_view content) const {
  UniqueFd fd(open(CtlPath(index, file).c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC));
  return fd.valid() && host::WriteAll(fd.get(), content) && fd.close() == 0;
}

std::string VPrinterMount::ReadCtl(int index, std::string_view file) const {
  const UniqueFd fd(open(CtlPath(index, file).c_str(), O_RDONLY | O_CLOEXEC));
  std::string content;
  if (fd.valid()) {
    (void)host::ReadAll(fd.get(), content);  // a failed read keeps what came before it
  }
  return content;
}

std::string ModulePath() {
  return TANDRIL_MODULE_PATH;
}

std::string VPrinterPath() {
  return TANDRIL_VPRINTER_PATH;
}

std::string CliPath() {
  return TANDRIL_CLI_PATH;
}

}  // namespace tandril::testsupport
