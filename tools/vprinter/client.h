// A client of tandril-vprinter: starts one on a mount directory, waits until its files show,
// scripts it through its control files, and takes it down again. The demo, the test support
// and the benchmarks drive the virtual printer through this.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "vprinter/ctl_files.h"

namespace tandril::vprinter {

struct MountRequest {
  std::string program;           // the tandril-vprinter to start
  std::string dir;               // the mount directory; created (0700) when missing
  std::string logPath;           // where the printer's output goes
  bool allowOther = false;       // other users (cupsd's lp) may use the mount too
  bool ownProcessGroup = false;  // a Ctrl-C at the terminal reaches the caller only
  // Also serve a printer on TCP (--listen): "ADDR:PORT" (port 0: any free one), and which.
  std::string listen;
  int listenPrinter = 0;
  // Asked while waiting for the mount; true gives up.
  std::function<bool()> cancelled;
};

// One mounted printer. The process serving it gets SIGTERM when the thread that mounted it
// ends, so a caller that dies outright leaves no server behind.
class Client {
 public:
  Client() = default;
  ~Client() { Unmount(); }
  Client(const Client &) = delete;
  Client &operator=(const Client &) = delete;

  // Starts the printer and waits up to 10 s until its control tree shows. When it does not
  // come up, the Error's line says why (the printer's last log line when it stopped), and
  // nothing is left mounted or running.
  [[nodiscard]] host::Result<void> Mount(const MountRequest &request);
  // Ends the printer (it unmounts itself), detaches a mount it left behind, and removes the
  // mount directory. True when the mount is gone.
  bool Unmount();

  [[nodiscard]] const std::string &dir() const { return dir_; }
  // The process serving the mount; -1 when none.
  [[nodiscard]] pid_t pid() const { return pid_; }
  // With MountRequest::listen: the TCP port the printer listens on; 0 otherwise.
  [[nodiscard]] std::uint16_t listenPort() const { return listenPort_; }

  // MOUNT/lpN, for N = index 0..2.
  [[nodiscard]] std::string DevicePath(int index) const;
  // MOUNT/ctl/lpN/<name>.
  [[nodiscard]] std::string CtlPath(int index, std::string_view name) const;
  [[nodiscard]] std::string CtlPath(int index, CtlFile file) const {
    return CtlPath(index, CtlFileName(file));
  }

  // Replaces a control file's content (opened with O_TRUNC; see ctl_files.h for what each
  // write does), or reads it whole; the Error's one line says what could not be done.
  [[nodiscard]] host::Result<void> Write(int index, CtlFile file, std::string_view content) const {
    return WriteNamed(index, CtlFileName(file), content);
  }
  [[nodiscard]] host::Result<std::string> Read(int index, CtlFile file) const {
    return ReadNamed(index, CtlFileName(file));
  }
  // The same by file name, also one the printer does not have (for tests of its file tree).
  [[nodiscard]] host::Result<void> WriteNamed(int index, std::string_view name,
                                              std::string_view content) const;
  [[nodiscard]] host::Result<std::string> ReadNamed(int index, std::string_view name) const;

 private:
  std::string dir_;
  pid_t pid_ = -1;
  std::uint16_t listenPort_ = 0;
};

// True while `dir` (a real path) is a mount point in /proc/self/mounts, also when the server
// behind it is gone.
[[nodiscard]] bool IsMounted(const std::string &dir);

}  // namespace tandril::vprinter
