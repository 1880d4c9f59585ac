// The demo's stage: a temporary directory holding a mounted tandril-vprinter, a registry
// file, a database and a shared-memory name of its own, all taken down again at the end,
// also when the demo is interrupted.
#pragma once

#include <string>
#include <string_view>

namespace tandril::cli {

// SIGINT, SIGTERM and SIGHUP only set a flag from now on; the demo looks at it between
// steps and then cleans up. SIGPIPE is ignored.
void CatchInterrupts();
[[nodiscard]] bool Interrupted();

// A temporary directory, removed with everything in it when the object goes. It never
// descends into another file system, so a mount that could not be undone stays untouched.
class TempDirectory {
 public:
  TempDirectory() = default;
  ~TempDirectory();
  TempDirectory(const TempDirectory &) = delete;
  TempDirectory &operator=(const TempDirectory &) = delete;

  [[nodiscard]] bool Create(std::string &error);
  [[nodiscard]] const std::string &path() const { return path_; }

 private:
  std::string path_;
};

// tandril-vprinter mounted on a directory; unmounted, and its process ended, when the object
// goes (or at Unmount).
class VirtualPrinter {
 public:
  VirtualPrinter() = default;
  ~VirtualPrinter() { Unmount(); }
  VirtualPrinter(const VirtualPrinter &) = delete;
  VirtualPrinter &operator=(const VirtualPrinter &) = delete;

  // Starts `program` on `mountDir` and waits until its control tree shows. Its output goes
  // to `logPath`.
  [[nodiscard]] bool Mount(const std::string &program, const std::string &mountDir,
                           const std::string &logPath, std::string &error);
  // Unmounts and ends the process. True when the mount is gone.
  bool Unmount();

  // MOUNT/lpN.
  [[nodiscard]] std::string DevicePath(int index) const;
  // MOUNT/ctl/lpN/<file>: writing replaces its content.
  [[nodiscard]] bool WriteCtl(int index, std::string_view file, std::string_view content,
                              std::string &error) const;
  [[nodiscard]] bool ReadCtl(int index, std::string_view file, std::string &content,
                             std::string &error) const;

 private:
  std::string mountDir_;
  int pid_ = -1;
};

// True while `dir` is a mount point in /proc/self/mounts.
[[nodiscard]] bool IsMounted(const std::string &dir);

}  // namespace tandril::cli
