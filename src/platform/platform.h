// The platform seam: every operating-system service the core uses, and nothing else.
//
// The core calls only these functions; src/platform/posix/ implements them for Linux and
// tests/fakes/fake_platform.cpp implements them for unit tests. It is a link-time seam:
// exactly one implementation is linked into a binary. Every call is mandatory. None throws.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "base/device_id.h"
#include "base/port_lines.h"
#include "base/setting_data.h"

namespace tandril {

// The platform's handle to an open port, as the core stores and passes it. Opaque to the
// core; only the platform that issued it gives it meaning, and only in the process that
// opened it. Zero is "no handle", so an all-zero port table holds none.
enum class PortHandle : std::uint64_t { kNone = 0 };

// One port's record in the table every process shares, as the platform stores it. The first
// three fields are the table's meaning; the holder fields say which process's handle it is,
// because a handle means nothing in another process. Every field may have been written by
// another process, or tampered with: read it, check it.
struct PortSlot {
  std::uint32_t inUse;       // 1 while a handle to the port is held
  std::uint32_t statusDone;  // 0 while the status request is owed on this port
  PortHandle handle;         // the held handle; kNone while free
  std::uint32_t holderPid;   // the process holding the handle
  std::uint32_t reserved;
  std::uint64_t holderStart;  // that process's start time, so a reused pid is not mistaken
};

}  // namespace tandril

namespace tandril::platform {

// ---- Ports ---------------------------------------------------------------------------

// Timeouts applied to an open port, in milliseconds. A read of n bytes ends when they have
// arrived or after readConstantMs + n * readPerByteMs; a write of n bytes gives up after
// writeConstantMs + n * writePerByteMs. A transfer that ends on its timeout succeeds with the
// count moved so far. readIntervalMs bounds the gap between two received bytes: once a byte
// has come, a read also ends when that long passes without another (0: no such bound).
// All zero means one attempt and no waiting, never an endless wait.
struct PortTimeouts {
  std::uint32_t readIntervalMs;
  std::uint32_t readPerByteMs;
  std::uint32_t readConstantMs;
  std::uint32_t writePerByteMs;
  std::uint32_t writeConstantMs;
};

enum class OpenStatus {
  kOk,
  kNoDevice,  // the port's device does not exist (nothing is created)
  kBusy,      // someone else holds the port
  kFailed,    // any other reason, including an index outside 0..2
};

struct OpenResult {
  OpenStatus status;
  PortHandle handle;  // set only when status is kOk
};

// Opens port `index` (0..2) for reading and writing, exclusively, only if its device exists.
// The platform alone decides which device that is; the core never passes a path.
// On kOk the caller owns the handle and must close it with ClosePortDevice.
[[nodiscard]] OpenResult OpenPortDevice(int index);

// Applies `timeouts` to every later read and write on `handle`. False: not applied; the
// handle stays open and the caller closes it.
[[nodiscard]] bool SetPortTimeouts(PortHandle handle, const PortTimeouts &timeouts);

// Closes the handle. Whatever happens, the handle is gone afterwards. A read, write or
// device-ID request another thread has under way on it still finishes on the same device
// (the device itself is let go when it ends); it never reaches anything opened since.
void ClosePortDevice(PortHandle handle);

enum class IoStatus {
  kOk,      // count says what moved; fewer than asked means the timeout ended the transfer
  kFailed,  // the device reported an error (count: what moved before it, usually 0)
};

struct IoResult {
  IoStatus status;
  std::uint32_t count;
};

// One read into `buffer`, bounded by the handle's read timeout. No heap work. End of file
// (a regular file, a FIFO) is "nothing yet". kFailed also for a handle that is not open.
[[nodiscard]] IoResult ReadPortDevice(PortHandle handle, std::span<std::byte> buffer);

// One read into `buffer` that ends once `enough` bytes (1..buffer.size()) have come, bounded
// by the handle's read timeout as a read of `enough` bytes is, and that takes what more the
// device holds meanwhile, up to buffer.size(): fewer than `enough` only when the timeout
// ended it. A platform that cannot take more than it is asked for reads `enough`. No heap
// work. kFailed as for ReadPortDevice.
[[nodiscard]] IoResult ReadPortDeviceAtLeast(PortHandle handle, std::span<std::byte> buffer,
                                             std::uint32_t enough);

// One write of `bytes`, bounded by the handle's write timeout. No heap work.
[[nodiscard]] IoResult WritePortDevice(PortHandle handle, std::span<const std::byte> bytes);

using DeviceIdReply = tandril::DeviceIdReply;

// Asks the port's driver for the attached peripheral's IEEE 1284 device ID and stores the
// text, without any length framing, in `buffer` (at most buffer.size() bytes, never more).
// The platform never reads or writes past the buffer, whatever the device claims.
[[nodiscard]] DeviceIdReply RequestDeviceId(PortHandle handle, std::span<char> buffer);

using PortLines = tandril::PortLines;

// Reads the status lines of the port `handle` names, once, from its driver. No heap work.
// Not available for a handle that is not open and for a device that is no printer port.
[[nodiscard]] PortLines ReadPortLines(PortHandle handle);

// ---- Time ------------------------------------------------------------------------------

// Milliseconds on a monotonic clock, as a 32-bit count that wraps. Only differences mean
// anything; take them as unsigned 32-bit.
[[nodiscard]] std::uint32_t TickCountMs();

// ---- Settings --------------------------------------------------------------------------

// A value to read from the settings store, and what the store holds for it.
using SettingQuery = tandril::SettingQuery;
using SettingData = tandril::SettingData;

// Reads every query in one pass over the store, read-only, and closes it again; a store
// that cannot be read answers "not found" for all. out.size() must equal queries.size().
void ReadSettings(std::span<const SettingQuery> queries, std::span<SettingData> out);

// ---- The shared port table ---------------------------------------------------------------

// A process's identity as the port table records it: pid and start time together, so
// that a pid reused by a later process is not taken for the holder.
struct ProcessIdentity {
  std::uint32_t pid = 0;
  std::uint64_t startTime = 0;
};

[[nodiscard]] ProcessIdentity CurrentProcess();

// True while the process `who` names is running (a reused pid with another start time is
// not it).
[[nodiscard]] bool ProcessAlive(const ProcessIdentity &who);

// What an edit of one port slot does with the copy it is handed: changes it and returns
// true to store it, or returns false to leave the slot as it was. It must not use the table
// itself, and it may be handed anything another process stored: it checks what it reads.
using SlotEdit = bool (*)(PortSlot &slot, void *context);

// Reads slot `index` (0..kPortCount-1) of the one port table every process shares, hands a
// copy to `edit` and stores what it returns, with no other process's edit of the table in
// between where the platform can keep them apart. The table is attached on first use and
// kept for the life of the process; when the shared table cannot be had (or stops being
// usable) the platform goes on with a table of this process's own. Any index outside the
// table: `edit` is not called. Never fails otherwise, and no change other processes make to
// the table's storage can make it fault.
void EditPortSlot(int index, SlotEdit edit, void *context);

// Records `lines` as the ones last read on port `index`, beside its slot of the shared
// table, so that other processes, which cannot open a port a channel holds, can see them.
// A platform whose table has no room for them (one of a fixed layout) records nothing.
void RecordPortLines(int index, const PortLines &lines);

}  // namespace tandril::platform
