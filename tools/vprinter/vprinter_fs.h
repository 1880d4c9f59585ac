// The FUSE side of the virtual printer: the file tree, the device files' open/read/write/
// poll/ioctl, and the control files, over three Devices.
//
// Requests that have to wait (a blocking read with nothing queued, a blocking write while
// the device stalls) are kept and answered later from whichever thread changes the device,
// so one loop thread serves everything and the kernel sees requests answered in order.
#pragma once

#define FUSE_USE_VERSION 35
#include <fuse_lowlevel.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "vprinter/ctl_files.h"
#include "vprinter/device_model.h"

namespace tandril::vprinter {

class VPrinterFs {
 public:
  explicit VPrinterFs(std::string_view initialDeviceId);
  ~VPrinterFs();
  VPrinterFs(const VPrinterFs &) = delete;
  VPrinterFs &operator=(const VPrinterFs &) = delete;

  // The operations table; the session's userdata must be this object.
  static const fuse_lowlevel_ops &Operations();

  // Runs the timed PJL reports until Stop(); call from a thread of its own.
  void RunTimer();
  // Ends RunTimer and answers every waiting request (the mount is going away).
  void Stop();

  // Request handlers (called through Operations()).
  void Lookup(fuse_req_t req, fuse_ino_t parent, const char *name);
  void GetAttr(fuse_req_t req, fuse_ino_t ino);
  void SetAttr(fuse_req_t req, fuse_ino_t ino, const struct stat *attr, int toSet);
  void ReadDir(fuse_req_t req, fuse_ino_t ino, std::size_t size, off_t off);
  void Open(fuse_req_t req, fuse_ino_t ino, fuse_file_info *fi);
  void Release(fuse_req_t req, fuse_ino_t ino, fuse_file_info *fi);
  void Read(fuse_req_t req, fuse_ino_t ino, std::size_t size, off_t off, fuse_file_info *fi);
  void Write(fuse_req_t req, fuse_ino_t ino, const char *buf, std::size_t size, off_t off,
             fuse_file_info *fi);
  void Poll(fuse_req_t req, fuse_ino_t ino, fuse_file_info *fi, fuse_pollhandle *ph);
  void Ioctl(fuse_req_t req, fuse_ino_t ino, unsigned int cmd, fuse_file_info *fi,
             std::size_t outSize);
  void Interrupted(fuse_req_t req);

  // The network side of printer `port` (--listen): one connection is one open handle of
  // the device, and what the connection carries goes through the same model.
  struct NetState {
    bool present = false;
    std::uint64_t generation = 0;
    WriteSetting write;
    bool backchannel = false;  // bytes wait for the host
  };
  [[nodiscard]] NetState NetLook(int port) const;
  // Takes the device as a connection's: false when it is gone or already open.
  [[nodiscard]] bool NetOpen(int port, std::uint64_t generation);
  void NetClose(int port, std::uint64_t generation);
  // What the device takes of `bytes` now (as a write would); nullopt: the device is gone,
  // 0: it stalls.
  [[nodiscard]] std::optional<std::size_t> NetWrite(int port, std::uint64_t generation,
                                                    std::string_view bytes);
  // Up to dest.size() bytes of the back channel, taken only once sent: Peek, then Drop
  // what went.
  [[nodiscard]] std::size_t NetPeek(int port, std::span<char> dest) const;
  void NetDrop(int port, std::size_t sent);
  // A descriptor that becomes readable at every change of a device (drain with NetWoken).
  [[nodiscard]] int NetWakeFd() const { return netWake_; }
  void NetWoken() const;

 private:
  struct PendingRead {
    fuse_req_t req;
    int port;
    std::uint64_t generation;
    std::size_t size;
  };
  struct PendingWrite {
    fuse_req_t req;
    int port;
    std::uint64_t generation;
    std::string bytes;
  };

  // A read or write on a device file, with mutex_ held while it lives.
  struct DeviceIo {
    std::unique_lock<std::mutex> lock;
    int port;
    std::uint64_t generation;
  };

  [[nodiscard]] bool Alive(int port, std::uint64_t generation) const;
  // Starts a read or write on `ino`: nothing after answering EISDIR for anything but a device
  // file, or ENODEV for a device that is gone; else the request may be interrupted from now on.
  [[nodiscard]] std::optional<DeviceIo> BeginDeviceIo(fuse_req_t req, fuse_ino_t ino);
  void ReadCtl(fuse_req_t req, int port, CtlFile file, std::size_t size, off_t off);
  void WriteCtl(fuse_req_t req, int port, CtlFile file, off_t off, std::string_view data);
  void FillAttr(fuse_ino_t ino, struct stat &st) const;
  // After any change to a device: answers what can be answered, wakes pollers, rearms the
  // timed report. Called with mutex_ held.
  void Service(int port);
  void ServiceWrites(int port);
  void ServiceReads(int port);
  void RearmTimer(int port);
  void WakePoller(int port);
  void NetNotify() const;

  mutable std::mutex mutex_;
  std::array<Device, kPortCount> devices_{};
  std::deque<PendingRead> reads_;
  std::deque<PendingWrite> writes_;
  std::array<fuse_pollhandle *, kPortCount> pollers_{};
  std::array<std::uint32_t, kPortCount> timedSeconds_{};
  std::array<std::chrono::steady_clock::time_point, kPortCount> nextTimed_{};
  std::condition_variable timerWake_;
  bool stopping_ = false;
  int netWake_ = -1;  // an eventfd; -1 when it could not be had (the network side polls)
};

}  // namespace tandril::vprinter
