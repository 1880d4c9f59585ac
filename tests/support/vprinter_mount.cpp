/*
 * Mounts a printer program on a fresh temporary directory and passes control-file reads and writes
 * on to the client that holds the mount. The constructor either gets all the way through or leaves
 * its reason in error_, and sets ok_ only as its last step. The destructor runs in both cases.
 */
#include "support/vprinter_mount.h"

#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tandril::testsupport {

VPrinterMount::VPrinterMount(Access who, std::string_view listen) {
  char pattern[] = "/tmp/tandril-vprinter-XXXXXX";
  if (mkdtemp(pattern) == nullptr) {
    error_ = std::string("cannot create a mount directory: ") + std::strerror(errno);
    return;
  }
  // The log lies beside the mount directory, not in it, so a failed mount leaves nothing of it
  // there to stop rmdir. While log_ is empty, the destructor has no log to unlink.
  log_ = std::string(pattern) + ".log";
  vprinter::MountRequest request;
  request.program = VPrinterPath();
  request.dir = pattern;
  request.logPath = log_;
  request.allowOther = who == Access::kEveryone;
  request.listen = std::string(listen);
  if (const host::Result<void> mounted = client_.Mount(request); !mounted) {
    rmdir(pattern);
    error_ = mounted.error().message + " (" + request.program + ")";
    return;
  }
  ok_ = true;
}

VPrinterMount::~VPrinterMount() {
  client_.Unmount();
  if (!log_.empty()) {
    unlink(log_.c_str());
  }
}

bool VPrinterMount::WriteCtl(int index, std::string_view file, std::string_view content) const {
  return client_.WriteNamed(index, file, content).ok();
}

std::string VPrinterMount::ReadCtl(int index, std::string_view file) const {
  host::Result<std::string> content = client_.ReadNamed(index, file);
  return content ? std::move(*content) : std::string();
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
