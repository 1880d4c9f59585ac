// Inode numbers of the virtual printer's tree, and what each one names.
#pragma once

#define FUSE_USE_VERSION 35
#include <fuse_lowlevel.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "vprinter/ctl_files.h"
#include "vprinter/device_model.h"

namespace tandril::vprinter {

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

struct DeviceIno {
  int port;
  std::uint64_t generation;
};

inline fuse_ino_t DeviceInode(int port, std::uint64_t generation) {
  return kDeviceBase + generation * 4 + static_cast<fuse_ino_t>(port);
}

inline std::optional<DeviceIno> AsDevice(fuse_ino_t ino) {
  if (ino < kDeviceBase || (ino - kDeviceBase) % 4 >= kPortCount) {
    return std::nullopt;
  }
  return DeviceIno{static_cast<int>((ino - kDeviceBase) % 4), (ino - kDeviceBase) / 4};
}

struct CtlIno {
  int port;
  CtlFile file;
};

inline fuse_ino_t CtlInode(int port, std::size_t fileIndex) {
  return kCtlFileBase + static_cast<fuse_ino_t>(port) * 16 + fileIndex;
}

inline std::optional<CtlIno> AsCtl(fuse_ino_t ino) {
  if (ino < kCtlFileBase || ino >= kCtlFileBase + kPortCount * 16) {
    return std::nullopt;
  }
  const std::size_t index = (ino - kCtlFileBase) % 16;
  if (index >= kCtlFileCount) {
    return std::nullopt;
  }
  return CtlIno{static_cast<int>((ino - kCtlFileBase) / 16), kCtlFiles[index]};
}

inline std::optional<int> AsPortDir(fuse_ino_t ino) {
  if (ino >= kPortDirBase && ino < kPortDirBase + kPortCount) {
    return static_cast<int>(ino - kPortDirBase);
  }
  return std::nullopt;
}

inline std::optional<int> PortByName(std::string_view name) {
  for (int port = 0; port < kPortCount; ++port) {
    if (name == "lp" + std::to_string(port)) {
      return port;
    }
  }
  return std::nullopt;
}

}  // namespace tandril::vprinter
