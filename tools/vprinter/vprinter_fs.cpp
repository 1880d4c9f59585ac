#include "vprinter/vprinter_fs.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

#include "vprinter/ctl_files.h"

namespace tandril::vprinter {
namespace {

// The tree: / holds lp0..lp2 and ctl/; ctl/ holds lp0..lp2/, each with the control files.
// A device file's inode number carries its generation, so a device that vanished and came
// back is a new inode: old handles stay dead and the kernel's flock state starts afresh.
constexpr fuse_ino_t kRootIno = FUSE_ROOT_ID;
constexpr fuse_ino_t kCtlDirIno = 2;
constexpr fuse_ino_t kPortDirBase = 3;    // 3..5
constexpr fuse_ino_t kCtlFileBase = 16;   // 16 + port * 16 + file index
constexpr fuse_ino_t kDeviceBase = 1024;  // 1024 + generation * 4 + port
// Nothing is cached: every lookup and attribute goes to us, so presence changes show at once.
constexpr double kNoCache = 0.0;
constexpr unsigned kLpIoctlType = 'P';
constexpr unsigned kGetDeviceIdNr = 1;

struct DeviceIno {
  int port;
  std::uint64_t generation;
};

fuse_ino_t DeviceInode(int port, std::uint64_t generation) {
  return kDeviceBase + generation * 4 + static_cast<fuse_ino_t>(port);
}

std::optional<DeviceIno> AsDevice(fuse_ino_t ino) {
  if (ino < kDeviceBase || (ino - kDeviceBase) % 4 >= kPortCount) {
    return std::nullopt;
  }
  return DeviceIno{static_cast<int>((ino - kDeviceBase) % 4), (ino - kDeviceBase) / 4};
}

struct CtlIno {
  int port;
  CtlFile file;
};

fuse_ino_t CtlInode(int port, std::size_t fileIndex) {
  return kCtlFileBase + static_cast<fuse_ino_t>(port) * 16 + fileIndex;
}

std::optional<CtlIno> AsCtl(fuse_ino_t ino) {
  if (ino < kCtlFileBase || ino >= kCtlFileBase + kPortCount * 16) {
    return std::nullopt;
  }
  const std::size_t index = (ino - kCtlFileBase) % 16;
  if (index >= kCtlFileCount) {
    return std::nullopt;
  }
  return CtlIno{static_cast<int>((ino - kCtlFileBase) / 16), kCtlFiles[index]};
}

std::optional<int> AsPortDir(fuse_ino_t ino) {
  if (ino >= kPortDirBase && ino < kPortDirBase + kPortCount) {
    return static_cast<int>(ino - kPortDirBase);
  }
  return std::nullopt;
}

std::optional<int> PortByName(std::string_view name) {
  for (int port = 0; port < kPortCount; ++port) {
    if (name == "lp" + std::to_string(port)) {
      return port;
    }
  }
  return std::nullopt;
}

void OnInterrupt(fuse_req_t req, void *data) {
  static_cast<VPrinterFs *>(data)->Interrupted(req);
}

// Whether the caller's descriptor is non-blocking now (the kernel passes its current flags
// with every read and write).
bool NonBlocking(const fuse_file_info *fi) {
  return (fi->flags & O_NONBLOCK) != 0;
}

}  // namespace

VPrinterFs::VPrinterFs(std::string_view initialDeviceId) {
  for (Device &device : devices_) {
    device.deviceId = std::string(initialDeviceId.substr(0, kDeviceIdMax));
  }
}

VPrinterFs::~VPrinterFs() {
  for (fuse_pollhandle *&ph : pollers_) {
    if (ph != nullptr) {
      fuse_pollhandle_destroy(ph);
      ph = nullptr;
    }
  }
}

bool VPrinterFs::Alive(int port, std::uint64_t generation) const {
  const Device &device = devices_[static_cast<std::size_t>(port)];
  return device.present && device.generation == generation;
}

void VPrinterFs::FillAttr(fuse_ino_t ino, struct stat &st) const {
  st = {};
  st.st_ino = ino;
  st.st_uid = getuid();
  st.st_gid = getgid();
  st.st_nlink = 1;
  if (ino == kRootIno || ino == kCtlDirIno || AsPortDir(ino)) {
    st.st_mode = S_IFDIR | 0755;
    st.st_nlink = 2;
  } else if (const auto ctl = AsCtl(ino)) {
    st.st_mode = S_IFREG | (CtlWritable(ctl->file) ? 0644 : 0444);
    std::string scratch;
    st.st_size = static_cast<off_t>(
        CtlContent(devices_[static_cast<std::size_t>(ctl->port)], ctl->file, scratch).size());
  } else {
    st.st_mode = S_IFREG | 0660;
  }
}

void VPrinterFs::Lookup(fuse_req_t req, fuse_ino_t parent, const char *name) {
  const std::string_view n(name);
  std::lock_guard lock(mutex_);
  fuse_ino_t ino = 0;
  if (parent == kRootIno) {
    if (n == "ctl") {
      ino = kCtlDirIno;
    } else if (const auto port = PortByName(n)) {
      const Device &device = devices_[static_cast<std::size_t>(*port)];
      if (device.present) {
        ino = DeviceInode(*port, device.generation);
      }
    }
  } else if (parent == kCtlDirIno) {
    if (const auto port = PortByName(n)) {
      ino = kPortDirBase + static_cast<fuse_ino_t>(*port);
    }
  } else if (const auto port = AsPortDir(parent)) {
    if (const auto file = CtlFileByName(n)) {
      const auto index = static_cast<std::size_t>(
          std::find(std::begin(kCtlFiles), std::end(kCtlFiles), *file) - std::begin(kCtlFiles));
      ino = CtlInode(*port, index);
    }
  }
  if (ino == 0) {
    fuse_reply_err(req, ENOENT);
    return;
  }
  fuse_entry_param entry{};
  entry.ino = ino;
  entry.generation = 1;
  entry.attr_timeout = kNoCache;
  entry.entry_timeout = kNoCache;
  FillAttr(ino, entry.attr);
  fuse_reply_entry(req, &entry);
}

void VPrinterFs::GetAttr(fuse_req_t req, fuse_ino_t ino) {
  struct stat st;
  {
    std::lock_guard lock(mutex_);
    FillAttr(ino, st);
  }
  fuse_reply_attr(req, &st, kNoCache);
}

void VPrinterFs::SetAttr(fuse_req_t req, fuse_ino_t ino, const struct stat *attr, int toSet) {
  std::lock_guard lock(mutex_);
  if (const auto ctl = AsCtl(ino); ctl && (toSet & FUSE_SET_ATTR_SIZE) != 0) {
    if (attr->st_size != 0) {
      fuse_reply_err(req, EINVAL);
      return;
    }
    const CtlEffect effect = CtlTruncate(devices_[static_cast<std::size_t>(ctl->port)], ctl->file);
    if (effect.error != 0) {
      fuse_reply_err(req, effect.error);
      return;
    }
  }
  struct stat st;
  FillAttr(ino, st);
  fuse_reply_attr(req, &st, kNoCache);
}

void VPrinterFs::ReadDir(fuse_req_t req, fuse_ino_t ino, std::size_t size, off_t off) {
  std::vector<std::pair<std::string, fuse_ino_t>> entries{{".", ino}, {"..", kRootIno}};
  {
    std::lock_guard lock(mutex_);
    if (ino == kRootIno) {
      for (int port = 0; port < kPortCount; ++port) {
        const Device &device = devices_[static_cast<std::size_t>(port)];
        if (device.present) {
          entries.emplace_back("lp" + std::to_string(port), DeviceInode(port, device.generation));
        }
      }
      entries.emplace_back("ctl", kCtlDirIno);
    } else if (ino == kCtlDirIno) {
      for (int port = 0; port < kPortCount; ++port) {
        entries.emplace_back("lp" + std::to_string(port), kPortDirBase + port);
      }
    } else if (const auto port = AsPortDir(ino)) {
      for (std::size_t i = 0; i < kCtlFileCount; ++i) {
        entries.emplace_back(std::string(CtlFileName(kCtlFiles[i])), CtlInode(*port, i));
      }
    } else {
      fuse_reply_err(req, ENOTDIR);
      return;
    }
  }
  std::vector<char> buffer(size);
  std::size_t used = 0;
  for (std::size_t i = static_cast<std::size_t>(std::max<off_t>(off, 0)); i < entries.size(); ++i) {
    struct stat st {};
    st.st_ino = entries[i].second;
    st.st_mode = (AsCtl(entries[i].second) || AsDevice(entries[i].second)) ? S_IFREG : S_IFDIR;
    const std::size_t need =
        fuse_add_direntry(req, buffer.data() + used, size - used, entries[i].first.c_str(), &st,
                          static_cast<off_t>(i + 1));
    if (need > size - used) {
      break;
    }
    used += need;
  }
  fuse_reply_buf(req, buffer.data(), used);
}

void VPrinterFs::Open(fuse_req_t req, fuse_ino_t ino, fuse_file_info *fi) {
  std::lock_guard lock(mutex_);
  fi->direct_io = 1;
  fi->keep_cache = 0;
  if (const auto dev = AsDevice(ino)) {
    if (!Alive(dev->port, dev->generation)) {
      fuse_reply_err(req, ENOENT);
      return;
    }
    Device &device = devices_[static_cast<std::size_t>(dev->port)];
    if (device.openCount > 0) {
      fuse_reply_err(req, EBUSY);
      return;
    }
    ++device.openCount;
    fi->nonseekable = 1;
    if (fuse_reply_open(req, fi) != 0) {
      --device.openCount;  // the opener is gone already (interrupted)
    }
    return;
  }
  if (const auto ctl = AsCtl(ino)) {
    const bool writing = (fi->flags & O_ACCMODE) != O_RDONLY;
    if (writing && !CtlWritable(ctl->file)) {
      fuse_reply_err(req, EACCES);
      return;
    }
    if (writing && (fi->flags & O_TRUNC) != 0) {
      const CtlEffect effect =
          CtlTruncate(devices_[static_cast<std::size_t>(ctl->port)], ctl->file);
      if (effect.error != 0) {
        fuse_reply_err(req, effect.error);
        return;
      }
    }
    fuse_reply_open(req, fi);
    return;
  }
  fuse_reply_err(req, EISDIR);
}

void VPrinterFs::Release(fuse_req_t req, fuse_ino_t ino, fuse_file_info *) {
  {
    std::lock_guard lock(mutex_);
    if (const auto dev = AsDevice(ino); dev && Alive(dev->port, dev->generation)) {
      Device &device = devices_[static_cast<std::size_t>(dev->port)];
      device.openCount = std::max(0, device.openCount - 1);
    }
  }
  fuse_reply_err(req, 0);
}

void VPrinterFs::Read(fuse_req_t req, fuse_ino_t ino, std::size_t size, off_t off,
                      fuse_file_info *fi) {
  if (const auto ctl = AsCtl(ino)) {
    std::lock_guard lock(mutex_);
    std::string scratch;
    const std::string_view content =
        CtlContent(devices_[static_cast<std::size_t>(ctl->port)], ctl->file, scratch);
    const std::size_t from =
        std::min(content.size(), static_cast<std::size_t>(std::max<off_t>(off, 0)));
    const std::size_t n = std::min(size, content.size() - from);
    fuse_reply_buf(req, content.data() + from, n);
    return;
  }
  const auto dev = AsDevice(ino);
  if (!dev) {
    fuse_reply_err(req, EISDIR);
    return;
  }
  // Registered before the lock: an interrupt that already came is delivered right here.
  fuse_req_interrupt_func(req, OnInterrupt, this);
  std::lock_guard lock(mutex_);
  if (!Alive(dev->port, dev->generation)) {
    fuse_reply_err(req, ENODEV);
    return;
  }
  Device &device = devices_[static_cast<std::size_t>(dev->port)];
  if (!device.backchannel.empty()) {
    std::vector<char> bytes(std::min(size, device.backchannel.Pending().size()));
    const std::size_t n = device.backchannel.Pop(bytes);
    fuse_reply_buf(req, bytes.data(), n);
    WakePoller(dev->port);
    return;
  }
  if (NonBlocking(fi) || size == 0) {
    fuse_reply_err(req, size == 0 ? 0 : EAGAIN);
    return;
  }
  if (fuse_req_interrupted(req) != 0) {
    fuse_reply_err(req, EINTR);
    return;
  }
  reads_.push_back({req, dev->port, dev->generation, size});
}

void VPrinterFs::Write(fuse_req_t req, fuse_ino_t ino, const char *buf, std::size_t size, off_t off,
                       fuse_file_info *fi) {
  const std::string_view data(buf, size);
  if (const auto ctl = AsCtl(ino)) {
    std::lock_guard lock(mutex_);
    const CtlEffect effect = CtlWrite(devices_[static_cast<std::size_t>(ctl->port)], ctl->file,
                                      static_cast<std::uint64_t>(std::max<off_t>(off, 0)), data);
    if (effect.error != 0) {
      fuse_reply_err(req, effect.error);
    } else {
      fuse_reply_write(req, effect.taken);
    }
    if (effect.deviceChanged) {
      Service(ctl->port);
    }
    return;
  }
  const auto dev = AsDevice(ino);
  if (!dev) {
    fuse_reply_err(req, EISDIR);
    return;
  }
  fuse_req_interrupt_func(req, OnInterrupt, this);
  std::lock_guard lock(mutex_);
  if (!Alive(dev->port, dev->generation)) {
    fuse_reply_err(req, ENODEV);
    return;
  }
  Device &device = devices_[static_cast<std::size_t>(dev->port)];
  if (WriteFails(device.write)) {
    fuse_reply_err(req, EIO);
    return;
  }
  // Behind a stalled write nothing overtakes it.
  const bool queued = std::any_of(writes_.begin(), writes_.end(),
                                  [&](const PendingWrite &w) { return w.port == dev->port; });
  if (const auto takes = WriteTakes(device.write, size); takes && !queued) {
    Consume(device.write, *takes);
    const bool answered = Receive(device, data.substr(0, *takes));
    fuse_reply_write(req, *takes);
    if (answered) {
      Service(dev->port);
    }
    RearmTimer(dev->port);
    return;
  }
  if (NonBlocking(fi)) {
    fuse_reply_err(req, EAGAIN);
    return;
  }
  if (fuse_req_interrupted(req) != 0) {
    fuse_reply_err(req, EINTR);
    return;
  }
  writes_.push_back({req, dev->port, dev->generation, std::string(data)});
}

void VPrinterFs::Poll(fuse_req_t req, fuse_ino_t ino, fuse_file_info *, fuse_pollhandle *ph) {
  std::lock_guard lock(mutex_);
  const auto dev = AsDevice(ino);
  if (!dev) {
    if (ph != nullptr) {
      fuse_pollhandle_destroy(ph);
    }
    fuse_reply_poll(req, POLLIN | POLLRDNORM | POLLOUT | POLLWRNORM);
    return;
  }
  if (!Alive(dev->port, dev->generation)) {
    if (ph != nullptr) {
      fuse_pollhandle_destroy(ph);
    }
    fuse_reply_poll(req, POLLERR | POLLHUP);
    return;
  }
  const Device &device = devices_[static_cast<std::size_t>(dev->port)];
  unsigned revents = 0;
  if (!device.backchannel.empty()) {
    revents |= POLLIN | POLLRDNORM;
  }
  if (WriteReady(device.write)) {
    revents |= POLLOUT | POLLWRNORM;
  }
  if (ph != nullptr) {
    // One notification wakes every waiter on the file, so the newest handle is enough.
    fuse_pollhandle *&kept = pollers_[static_cast<std::size_t>(dev->port)];
    if (kept != nullptr) {
      fuse_pollhandle_destroy(kept);
    }
    kept = ph;
  }
  fuse_reply_poll(req, revents);
}

void VPrinterFs::Ioctl(fuse_req_t req, fuse_ino_t ino, unsigned int cmd, fuse_file_info *,
                       std::size_t outSize) {
  const auto dev = AsDevice(ino);
  if (!dev) {
    fuse_reply_err(req, ENOTTY);
    return;
  }
  std::lock_guard lock(mutex_);
  if (!Alive(dev->port, dev->generation)) {
    fuse_reply_err(req, ENODEV);
    return;
  }
  const Device &device = devices_[static_cast<std::size_t>(dev->port)];
  // LPIOC_GET_DEVICE_ID(len): the size is the caller's buffer, encoded in the command.
  const bool getDeviceId = _IOC_TYPE(cmd) == kLpIoctlType && _IOC_NR(cmd) == kGetDeviceIdNr &&
                           _IOC_DIR(cmd) == _IOC_READ;
  if (!getDeviceId || device.deviceIdMode == DeviceIdMode::kFail) {
    fuse_reply_err(req, ENOTTY);
    return;
  }
  const std::string reply = DeviceIdReplyBytes(device.deviceId, device.deviceIdMode,
                                               std::min<std::size_t>(_IOC_SIZE(cmd), outSize));
  fuse_reply_ioctl(req, 0, reply.data(), reply.size());
}

void VPrinterFs::Interrupted(fuse_req_t req) {
  std::lock_guard lock(mutex_);
  const auto read = std::find_if(reads_.begin(), reads_.end(),
                                 [&](const PendingRead &r) { return r.req == req; });
  if (read != reads_.end()) {
    reads_.erase(read);
    fuse_reply_err(req, EINTR);
    return;
  }
  const auto write = std::find_if(writes_.begin(), writes_.end(),
                                  [&](const PendingWrite &w) { return w.req == req; });
  if (write != writes_.end()) {
    writes_.erase(write);
    fuse_reply_err(req, EINTR);
  }
}

void VPrinterFs::Service(int port) {
  ServiceWrites(port);
  ServiceReads(port);
  WakePoller(port);
  RearmTimer(port);
}

void VPrinterFs::ServiceWrites(int port) {
  Device &device = devices_[static_cast<std::size_t>(port)];
  for (auto it = writes_.begin(); it != writes_.end();) {
    if (it->port != port) {
      ++it;
      continue;
    }
    if (!Alive(port, it->generation)) {
      fuse_reply_err(it->req, ENODEV);
    } else if (WriteFails(device.write)) {
      fuse_reply_err(it->req, EIO);
    } else if (const auto takes = WriteTakes(device.write, it->bytes.size())) {
      Consume(device.write, *takes);
      Receive(device, std::string_view(it->bytes).substr(0, *takes));
      fuse_reply_write(it->req, *takes);
    } else {
      return;  // still stalled; the rest wait behind it
    }
    it = writes_.erase(it);
  }
}

void VPrinterFs::ServiceReads(int port) {
  Device &device = devices_[static_cast<std::size_t>(port)];
  for (auto it = reads_.begin(); it != reads_.end();) {
    if (it->port != port) {
      ++it;
      continue;
    }
    if (!Alive(port, it->generation)) {
      fuse_reply_err(it->req, ENODEV);
    } else if (!device.backchannel.empty()) {
      std::vector<char> bytes(std::min(it->size, device.backchannel.Pending().size()));
      const std::size_t n = device.backchannel.Pop(bytes);
      fuse_reply_buf(it->req, bytes.data(), n);
    } else {
      return;
    }
    it = reads_.erase(it);
  }
}

void VPrinterFs::WakePoller(int port) {
  fuse_pollhandle *&ph = pollers_[static_cast<std::size_t>(port)];
  if (ph != nullptr) {
    fuse_lowlevel_notify_poll(ph);
    fuse_pollhandle_destroy(ph);
    ph = nullptr;
  }
}

void VPrinterFs::RearmTimer(int port) {
  const auto index = static_cast<std::size_t>(port);
  const Device &device = devices_[index];
  const std::uint32_t seconds =
      (device.present && device.pjlEnabled) ? device.pjl.timedSeconds() : 0;
  if (seconds != timedSeconds_[index]) {
    timedSeconds_[index] = seconds;
    nextTimed_[index] = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    timerWake_.notify_all();
  }
}

void VPrinterFs::RunTimer() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    const auto now = std::chrono::steady_clock::now();
    auto next = std::chrono::steady_clock::time_point::max();
    for (std::size_t i = 0; i < devices_.size(); ++i) {
      if (timedSeconds_[i] == 0) {
        continue;
      }
      if (nextTimed_[i] <= now) {
        Device &device = devices_[i];
        std::string answers;
        device.pjl.TimedReport(
            device.status,
            AnswerSink{answers, kBackchannelMax - device.backchannel.Pending().size()});
        device.backchannel.Push(answers);
        nextTimed_[i] += std::chrono::seconds(timedSeconds_[i]);
        if (nextTimed_[i] <= now) {  // fell behind (a stopped clock): no burst of reports
          nextTimed_[i] = now + std::chrono::seconds(timedSeconds_[i]);
        }
        Service(static_cast<int>(i));
      }
      next = std::min(next, nextTimed_[i]);
    }
    if (next == std::chrono::steady_clock::time_point::max()) {
      timerWake_.wait(lock);
    } else {
      timerWake_.wait_until(lock, next);
    }
  }
}

void VPrinterFs::Stop() {
  std::lock_guard lock(mutex_);
  stopping_ = true;
  timerWake_.notify_all();
  for (const PendingRead &r : reads_) {
    fuse_reply_err(r.req, EINTR);
  }
  for (const PendingWrite &w : writes_) {
    fuse_reply_err(w.req, EINTR);
  }
  reads_.clear();
  writes_.clear();
}

}  // namespace tandril::vprinter
