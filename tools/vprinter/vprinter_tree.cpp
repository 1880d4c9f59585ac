// The file tree: lookups, attributes, directories, open and release, and the control
// files' reads and writes.

#include <fcntl.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "vprinter/inodes.h"
#include "vprinter/vprinter_fs.h"

namespace tandril::vprinter {

// Answers the FUSE requests on a tree that holds device files at the root and a ctl directory with
// one subdirectory of control files per port. Inode numbers tie it together: Lookup and ReadDir
// hand them out, and the other handlers decode them with AsDevice, AsCtl and AsPortDir. A device's
// inode includes its generation, so a handle from before a replug no longer matches in Alive.
// Device state is read and changed under mutex_, and openCount, raised in Open and lowered in
// Release, keeps a device to one opener.
VPrinterFs::VPrinterFs(std::string_view initialDeviceId)
    : netWake_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
  for (Device &device : devices_) {
    device.deviceId = std::string(initialDeviceId.substr(0, kDeviceIdMax));
  }
}

VPrinterFs::~VPrinterFs() {
  // eventfd returns -1 on failure, in which case there is nothing to close.
  if (netWake_ >= 0) {
    close(netWake_);
  }
  // Poll handles still stored here belong to this object and have to be destroyed with it.
  for (fuse_pollhandle *&ph : pollers_) {
    if (ph != nullptr) {
      fuse_pollhandle_destroy(ph);
      ph = nullptr;
    }
  }
}

// Takes no lock itself: the caller must hold mutex_, and port must be a valid index. Presence
// alone is not enough, since a replugged device is present under a new generation.
bool VPrinterFs::Alive(int port, std::uint64_t generation) const {
  const Device &device = devices_[static_cast<std::size_t>(port)];
  return device.present && device.generation == generation;
}

// Reads device state, so the caller holds mutex_. An inode that is neither a directory nor a
// control file gets the attributes of a device file, without a check that the device is still
// present.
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
    // The size comes from producing the content itself, so it matches what ReadCtl would serve at
    // this moment.
    st.st_size = static_cast<off_t>(
        CtlContent(devices_[static_cast<std::size_t>(ctl->port)], ctl->file, scratch).size());
  } else {
    st.st_mode = S_IFREG | 0660;
  }
}

void VPrinterFs::Lookup(fuse_req_t req, fuse_ino_t parent, const char *name) {
  const std::string_view n(name);
  std::lock_guard lock(mutex_);
  // Zero stands for "not found" until a branch sets an inode; an absent device leaves it so and
  // ends in ENOENT.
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
      // The inode is built from the position in kCtlFiles, the same index ReadDir uses, so both
      // report one number for a file.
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
  // Truncation to zero is the only change carried out, and only on control files. Other requests,
  // such as a new mode or owner, succeed without effect and return the current attributes.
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
  // The offset is the index of the next entry to send, which is why each entry is stored with i +
  // 1. If "." and ".." fill the first buffer, the next call comes with off = 2 and starts at the
  // third entry. Past the end the loop does not run, and the empty reply tells the kernel that the
  // listing is finished.
  for (std::size_t i = static_cast<std::size_t>(std::max<off_t>(off, 0)); i < entries.size(); ++i) {
    struct stat st {};
    st.st_ino = entries[i].second;
    st.st_mode = (AsCtl(entries[i].second) || AsDevice(entries[i].second)) ? S_IFREG : S_IFDIR;
    const std::size_t need =
        fuse_add_direntry(req, buffer.data() + used, size - used, entries[i].first.c_str(), &st,
                          static_cast<off_t>(i + 1));
    // fuse_add_direntry returns the space an entry needs even when it does not fit, and then
    // writes nothing, so the entry is left for the next call.
    if (need > size - used) {
      break;
    }
    used += need;
  }
  fuse_reply_buf(req, buffer.data(), used);
}

void VPrinterFs::Open(fuse_req_t req, fuse_ino_t ino, fuse_file_info *fi) {
  std::lock_guard lock(mutex_);
  // Direct I/O sends each read to this process instead of the page cache, which matters because
  // the content changes without the kernel knowing.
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
    // Each refused open uses up one of busyOpens: with 2 set, two opens get EBUSY and the third
    // succeeds. Opens refused because the device is in use do not count.
    if (device.busyOpens > 0) {
      --device.busyOpens;
      fuse_reply_err(req, EBUSY);
      return;
    }
    ++device.openCount;
    fi->nonseekable = 1;
    // An open whose reply fails gets no release, so the count must be taken back here or the
    // device would stay busy.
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
  // Devices and control files have returned by now, so what remains is treated as a directory.
  fuse_reply_err(req, EISDIR);
}

void VPrinterFs::Release(fuse_req_t req, fuse_ino_t ino, fuse_file_info *) {
  {
    std::lock_guard lock(mutex_);
    // A handle that outlived its device must not lower the count of the one that replaced it. The
    // release itself is answered with success either way.
    if (const auto dev = AsDevice(ino); dev && Alive(dev->port, dev->generation)) {
      Device &device = devices_[static_cast<std::size_t>(dev->port)];
      device.openCount = std::max(0, device.openCount - 1);
    }
  }
  fuse_reply_err(req, 0);
}

void VPrinterFs::ReadCtl(fuse_req_t req, int port, CtlFile file, std::size_t size, off_t off) {
  std::lock_guard lock(mutex_);
  // The content may point into scratch, so scratch has to live until the reply is sent.
  std::string scratch;
  const std::string_view content =
      CtlContent(devices_[static_cast<std::size_t>(port)], file, scratch);
  // Clamping the start keeps the subtraction below from wrapping. With 10 bytes of content, offset
  // 4 and size 100 give 6 bytes; offset 20 becomes 10 and gives none, which the reader sees as end
  // of file.
  const std::size_t from =
      std::min(content.size(), static_cast<std::size_t>(std::max<off_t>(off, 0)));
  fuse_reply_buf(req, content.data() + from, std::min(size, content.size() - from));
}

void VPrinterFs::WriteCtl(fuse_req_t req, int port, CtlFile file, off_t off,
                          std::string_view data) {
  std::lock_guard lock(mutex_);
  const CtlEffect effect = CtlWrite(devices_[static_cast<std::size_t>(port)], file,
                                    static_cast<std::uint64_t>(std::max<off_t>(off, 0)), data);
  if (effect.error != 0) {
    fuse_reply_err(req, effect.error);
  } else {
    fuse_reply_write(req, effect.taken);
  }
  // Checked apart from the error, after the reply but still under the lock, so the device is
  // serviced before another request can see the changed state.
  if (effect.deviceChanged) {
    Service(port);
  }
}

}  // namespace tandril::vprinter
