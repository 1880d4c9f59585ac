#include "cli/demo_stage.h"

#include <ftw.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace tandril::cli {
namespace {

constexpr int kNftwDescriptors = 16;

volatile sig_atomic_t g_interrupted = 0;

void OnInterrupt(int) {
  g_interrupted = 1;
}

int RemoveEntry(const char *path, const struct stat *, int type, struct FTW *) {
  if (type == FTW_DP) {
    ::rmdir(path);
  } else {
    ::unlink(path);
  }
  return 0;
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

TempDirectory::~TempDirectory() {
  if (!path_.empty()) {
    // FTW_MOUNT: never step into a file system mounted below, FTW_PHYS: never follow links.
    ::nftw(path_.c_str(), RemoveEntry, kNftwDescriptors, FTW_DEPTH | FTW_PHYS | FTW_MOUNT);
  }
}

host::Result<void> TempDirectory::Create() {
  const char *base = std::getenv("TMPDIR");
  std::string pattern =
      std::string(base != nullptr && *base == '/' ? base : "/tmp") + "/tandril-demo.XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) {
    return host::Error{host::ErrorKind::kFailed,
                       "cannot create a temporary directory: " + std::string(std::strerror(errno))};
  }
  // The mount table names directories by their real path: resolve any link on the way, or
  // the mount would go unrecognised (and could be left behind).
  char resolved[PATH_MAX];
  path_ = ::realpath(pattern.c_str(), resolved) != nullptr ? std::string(resolved) : pattern;
  return {};
}

}  // namespace tandril::cli
