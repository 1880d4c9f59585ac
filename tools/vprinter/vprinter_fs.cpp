// The device files' I/O: reads from the back channel, writes by the write mode, poll, the
// device-ID request, requests that wait, and the timed PJL reports.
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "vprinter/inodes.h"
#include "vprinter/vprinter_fs.h"

namespace tandril::vprinter {
namespace {

// Compared field by field with the command, since its size field varies with the caller's buffer
// and no single constant would match.
constexpr unsigned kLpIoctlType = 'P';
constexpr unsigned kGetDeviceIdNr = 1;

void OnInterrupt(fuse_req_t req, void *data) {
  static_cast<VPrinterFs *>(data)->Interrupted(req);
}

// Whether the caller's descriptor is non-blocking now (the kernel passes its current flags
// with every read and write).
bool NonBlocking(const fuse_file_info *fi) {
  return (fi->flags & O_NONBLOCK) != 0;
}

// Answers a read with up to `size` of the bytes waiting in the back channel.
void ReplyFromBackchannel(fuse_req_t req, Device &device, std::size_t size) {
  std::vector<char> bytes(std::min(size, device.backchannel.Pending().size()));
  const std::size_t n = device.backchannel.Pop(bytes);
  fuse_reply_buf(req, bytes.data(), n);
}

}  // namespace

// On success the caller holds mutex_ for as long as it keeps the result. On nullopt the request
// has already been answered and must not be answered again.
std::optional<VPrinterFs::DeviceIo> VPrinterFs::BeginDeviceIo(fuse_req_t req, fuse_ino_t ino) {
  const auto dev = AsDevice(ino);
  if (!dev) {
    fuse_reply_err(req, EISDIR);
    return std::nullopt;
  }
  // Registered before the lock: an interrupt that already came is delivered right here.
  fuse_req_interrupt_func(req, OnInterrupt, this);
  // Interrupted locks mutex_ itself, and std::mutex is not recursive, so registering the callback
  // under the lock could deadlock.
  std::unique_lock lock(mutex_);
  if (!Alive(dev->port, dev->generation)) {
    fuse_reply_err(req, ENODEV);
    return std::nullopt;
  }
  return DeviceIo{std::move(lock), dev->port, dev->generation};
}

void VPrinterFs::Read(fuse_req_t req, fuse_ino_t ino, std::size_t size, off_t off,
                      fuse_file_info *fi) {
  if (const auto ctl = AsCtl(ino)) {
    ReadCtl(req, ctl->port, ctl->file, size, off);
    return;
  }
  const auto dev = BeginDeviceIo(req, ino);
  if (!dev) {
    return;
  }
  Device &device = devices_[static_cast<std::size_t>(dev->port)];
  if (!device.backchannel.empty()) {
    ReplyFromBackchannel(req, device, size);
    WakePoller(dev->port);
    return;
  }
  if (NonBlocking(fi) || size == 0) {
    // Error 0 is an empty success, so a zero-length read never waits, even on a blocking
    // descriptor.
    fuse_reply_err(req, size == 0 ? 0 : EAGAIN);
    return;
  }
  // An interrupt that came before this request was queued found nothing to cancel, and its
  // callback will not run again. Without this check the read would wait on regardless.
  if (fuse_req_interrupted(req) != 0) {
    fuse_reply_err(req, EINTR);
    return;
  }
  // mutex_ has been held since the back channel was found empty, so no bytes can arrive unnoticed
  // between that check and the queueing.
  reads_.push_back({req, dev->port, dev->generation, size});
}

void VPrinterFs::Write(fuse_req_t req, fuse_ino_t ino, const char *buf, std::size_t size, off_t off,
                       fuse_file_info *fi) {
  const std::string_view data(buf, size);
  if (const auto ctl = AsCtl(ino)) {
    WriteCtl(req, ctl->port, ctl->file, off, data);
    return;
  }
  const auto dev = BeginDeviceIo(req, ino);
  if (!dev) {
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
  // The optional is what is tested, not the count: a count of 0 is still answered as a write of 0
  // bytes. A count below `size` is a short write, and the caller has to send the rest again.
  if (const auto takes = WriteTakes(device.write, size); takes && !queued) {
    Consume(device.write, *takes);
    const bool answered = Receive(device, data.substr(0, *takes));
    fuse_reply_write(req, *takes);
    if (answered) {
      Service(dev->port);
    }
    // Needed even without an answer, since a command that only changes the timed interval may
    // produce none. After Service it finds nothing changed and does nothing.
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
  // The bytes are copied because `buf` is valid only during this call, while the request may wait
  // much longer.
  writes_.push_back({req, dev->port, dev->generation, std::string(data)});
}

// Reports readiness now and keeps the handle for a later wake-up, both under one lock so that no
// change falls between them. This method owns `ph`: each path either destroys it or stores it in
// pollers_.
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
  // The smaller of the two sizes bounds the reply, so it cannot outgrow either the length coded in
  // the command or the space the kernel offers.
  const std::string reply = DeviceIdReplyBytes(device.deviceId, device.deviceIdMode,
                                               std::min<std::size_t>(_IOC_SIZE(cmd), outSize));
  fuse_reply_ioctl(req, 0, reply.data(), reply.size());
}

// Cancels a waiting request with EINTR. A request in neither queue has been answered already or is
// not queued yet, so nothing is sent: a request may be answered only once.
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
  // Writes go first because the commands they carry can produce answers, which the waiting reads
  // then receive in the same pass. The timer comes last, to pick up an interval those commands
  // set.
  ServiceWrites(port);
  ServiceReads(port);
  WakePoller(port);
  RearmTimer(port);
}

// Answers this port's waiting writes in arrival order and steps over those of other ports. The
// room is worked out afresh for each write, after Consume has counted the one before.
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
      // A partly taken write is finished too: its writer gets the short count, and the remainder
      // is not kept here.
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
      // Each read takes its share in turn: with 10 bytes waiting, three reads of 4 get 4, 4 and 2,
      // and a fourth stays queued.
      ReplyFromBackchannel(it->req, device, it->size);
    } else {
      return;
    }
    it = reads_.erase(it);
  }
}

void VPrinterFs::WakePoller(int port) {
  NetNotify();
  fuse_pollhandle *&ph = pollers_[static_cast<std::size_t>(port)];
  if (ph != nullptr) {
    // A handle serves one notification. It is then destroyed and its slot cleared, and the next
    // poll call brings a new one.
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
  // Only a changed interval restarts the countdown. This runs after nearly every write, so
  // resetting it each time would let a busy host postpone its reports for ever.
  if (seconds != timedSeconds_[index]) {
    timedSeconds_[index] = seconds;
    nextTimed_[index] = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    timerWake_.notify_all();
  }
}

// Sends the reports that are due, then sleeps until the earliest next one. The waits release
// mutex_, and each wake-up recomputes everything, so spurious ones do no harm.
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
        // Counted from the due time and not from now, so small delays don't add up. With an
        // interval of 10, a report due at 100 and sent at 101 is next due at 110; if it is already
        // 125, the next is at 135.
        nextTimed_[i] += std::chrono::seconds(timedSeconds_[i]);
        if (nextTimed_[i] <= now) {  // fell behind (a stopped clock): no burst of reports
          nextTimed_[i] = now + std::chrono::seconds(timedSeconds_[i]);
        }
        Service(static_cast<int>(i));
      }
      next = std::min(next, nextTimed_[i]);
    }
    if (next == std::chrono::steady_clock::time_point::max()) {
      // No port has a timed report: sleep until RearmTimer or Stop notifies.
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
  // Emptied under the same lock, so a late interrupt can't find and answer one of these requests a
  // second time.
  reads_.clear();
  writes_.clear();
}

}  // namespace tandril::vprinter
