// The control files under ctl/lpN/: what each shows when read and what a write does to the
// device. Pure rules on a Device; the file system calls them under its lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

#include "vprinter/device_model.h"

namespace tandril::vprinter {

enum class CtlFile {
  kDeviceId,       // the device ID text, raw bytes (binary allowed), up to 1021 bytes
  kDeviceIdMode,   // normal | fail | swapped | uncounted | raw
  kPresent,        // 1 | 0
  kWriteMode,      // all | pieces K | limit K | stall | fail | zero
  kReceived,       // everything written to the device (first 64 MiB); any write clears it
  kReceivedTotal,  // bytes written since the last clear, decimal (read-only)
  kBackchannel,    // bytes waiting for the host's reads; a write queues more
  kPjl,            // 1 | 0: the PJL interpreter answers or stays silent
  kStatus,         // CODE ONLINE DISPLAY, e.g. "10001 TRUE READY"
  kOpen,           // handles open on the device now, decimal (read-only)
  kPageCount,      // the printer's lifetime page counter, decimal; a write sets it
  kPjlRefuse,      // INFO queries the printer ignores: words PAGECOUNT ID CONFIG, or empty
  kBusyOpens,      // opens still to be refused EBUSY as if another process held the device
};

inline constexpr CtlFile kCtlFiles[] = {
    CtlFile::kDeviceId, CtlFile::kDeviceIdMode,  CtlFile::kPresent,     CtlFile::kWriteMode,
    CtlFile::kReceived, CtlFile::kReceivedTotal, CtlFile::kBackchannel, CtlFile::kPjl,
    CtlFile::kStatus,   CtlFile::kOpen,          CtlFile::kPageCount,   CtlFile::kPjlRefuse,
    CtlFile::kBusyOpens};
inline constexpr std::size_t kCtlFileCount = std::size(kCtlFiles);

[[nodiscard]] std::string_view CtlFileName(CtlFile file);
[[nodiscard]] std::optional<CtlFile> CtlFileByName(std::string_view name);
[[nodiscard]] bool CtlWritable(CtlFile file);

// The file's content. Large contents are views into the device (valid while it is not
// changed); small ones are built in `scratch`.
[[nodiscard]] std::string_view CtlContent(const Device &device, CtlFile file, std::string &scratch);

// What a change did to the device, so the caller knows whom to wake.
struct CtlEffect {
  int error = 0;               // 0, or the errno the write fails with
  std::size_t taken = 0;       // bytes of the write accepted
  bool deviceChanged = false;  // modes, presence, queued bytes: pending I/O may move
};

// A write of `data` at `offset`. device_id: the bytes from offset on are replaced; the
// switches and modes: the whole write is the new value (EINVAL when it is not one);
// received: cleared; backchannel: appended (ENOSPC when nothing fits).
[[nodiscard]] CtlEffect CtlWrite(Device &device, CtlFile file, std::uint64_t offset,
                                 std::string_view data);

// Truncation to zero (O_TRUNC or truncate): empties device_id and received; the others keep
// their value (the following write sets it).
[[nodiscard]] CtlEffect CtlTruncate(Device &device, CtlFile file);

}  // namespace tandril::vprinter
