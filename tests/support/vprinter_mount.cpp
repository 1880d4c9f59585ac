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
  log_ = std::string(pattern) + ".log";
  vprinter::MountRequest request;
  request.program = VPrinterPath();
  request.dir = pattern;
  request.logPath = log_;
  request.allowOther = who == Access::kEveryone;
  request.listen = std::string(listen);
  if (!client_.Mount(request, error_)) {
    rmdir(pattern);
    error_ += " (" + request.program + ")";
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
  std::string ignored;
  return client_.WriteNamed(index, file, content, ignored);
}

std::string VPrinterMount::ReadCtl(int index, std::string_view file) const {
  std::string content;
  std::string ignored;
  (void)client_.ReadNamed(index, file, content,
                          ignored);  // a failed read keeps what came before it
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
