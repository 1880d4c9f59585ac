// The shared port table's object as every process sees it: its name and its layout. The
// table-view library owns these (a host that only looks links it); attaching is the
// module's (shared_table.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "base/device_id.h"
#include "base/port_lines.h"
#include "base/port_names.h"

namespace tandril::posix {

inline constexpr const char *kDefaultSharedTableName = "/tandril-ports";
inline constexpr std::uint32_t kSharedTableMagic = 0x50445254;  // "TRDP" little-endian
inline constexpr std::uint32_t kSharedTableVersion = 3;
inline constexpr int kMaxAttachers = 128;
inline constexpr std::size_t kSharedTableNameMax = 255;  // after the leading slash
inline constexpr unsigned kSharedTableMode = 0660;

// One port's record, as every process that has the module loaded stores it: 1 in inUse while
// a handle to the port is held, 0 in statusDone while the status request is owed, the
// holder's handle (a token only the holder can use) and the holder's pid and start time.
// wantedBy: the pid of a process waiting to open the port (a print job that found it held by
// tandril watch's status poll), 0 when none (port_wanted.h); the module keeps it as it finds
// it, and versions before it kept the field, then unused, the same way. Every field may have
// been written by another process, or tampered with.
struct SlotRecord {
  std::uint32_t inUse;
  std::uint32_t statusDone;
  std::uint64_t handle;
  std::uint32_t holderPid;
  std::uint32_t wantedBy;
  std::uint64_t holderStart;
};

struct PortSlots {
  SlotRecord slots[kPortCount];
};

struct Attacher {
  std::uint32_t pid;
  std::uint32_t reserved;
  std::uint64_t startTime;
};

// A port's status lines as the process holding it last read them (PortLines).
enum LinesState : std::uint32_t {
  kLinesUnknown = 0,  // never read since the table started
  kLinesRead = 1,     // `lines` holds them
  kLinesNone = 2,     // the port's driver gave none (not a printer port, or it failed)
};
struct LinesRecord {
  std::uint32_t state;  // a LinesState; anything else is damage
  std::uint32_t lines;  // LineWord (base/port_lines.h), with kLinesRead
  std::uint64_t since;  // when they were first read as they are, seconds since the epoch
};

// What the module's last look at a port found: whether the port opened (and why not), and the
// device ID it then gave, so that a host explaining a port the module found empty need not
// open it once more.
enum ProbeState : std::uint32_t {
  kProbeUnknown = 0,   // not looked at since the table started
  kProbeRefused = 1,   // the open failed: `reason` and `error` say why
  kProbeAnswered = 2,  // opened and asked for its device ID: `idOk`, `idLength`, `deviceId`
};

struct ProbeRecord {
  std::uint32_t state;  // a ProbeState; anything else is damage
  std::int32_t reason;  // with kProbeRefused: a ports::Reason
  std::int32_t error;   // with kProbeRefused: errno, 0 when there was none
  std::uint32_t idOk;   // with kProbeAnswered: 1 when the driver answered the request
  std::uint32_t idLength;
  std::uint32_t reserved;
  std::uint64_t atNs;  // when, in nanoseconds since the epoch
  char deviceId[kDeviceIdCapacity + 1];
};

struct SharedTableHeader {
  std::uint32_t magic;
  std::uint32_t version;
  std::uint32_t size;          // sizeof(SharedTable)
  std::uint32_t maxAttachers;  // kMaxAttachers
};

// The object's whole content, at offset 0. Version 2 added `lines`, version 3 `probes`.
struct SharedTable {
  SharedTableHeader header;
  PortSlots ports;
  LinesRecord lines[kPortCount];
  ProbeRecord probes[kPortCount];
  Attacher attachers[kMaxAttachers];
};
static_assert(std::is_standard_layout_v<SharedTable> && std::is_trivially_copyable_v<SharedTable>);
inline constexpr std::size_t kSharedTableSize = sizeof(SharedTable);

// The header of a table of ours, of this version and layout. Reads each field once (the
// object may change under it).
[[nodiscard]] bool HeaderIsOurs(const SharedTableHeader &header);

// One leading slash, then 1..kSharedTableNameMax characters without a slash, not "." or "..".
[[nodiscard]] bool ValidSharedTableName(std::string_view name);

// TANDRIL_SHM_NAME (ignored in set-id processes), else the default; nothing when the
// variable holds an invalid name.
[[nodiscard]] std::optional<std::string> SharedTableName();

// The record of `lines`, and back: what is stored and what a reader gets.
[[nodiscard]] LinesRecord EncodeLines(const PortLines &lines, std::uint64_t since);
// Not available for any record that is not a well-formed kLinesRead one.
[[nodiscard]] PortLines DecodeLines(const LinesRecord &record);

// What a reader gets of a probe record: nothing for any record that is not well formed.
struct ProbeFacts {
  bool opened = false;  // false: refused, with `reason` and `error`
  int reason = 0;       // a ports::Reason
  int error = 0;
  bool idOk = false;
  std::string deviceId;
  std::uint64_t atNs = 0;
};
[[nodiscard]] std::optional<ProbeFacts> DecodeProbe(const ProbeRecord &record);

}  // namespace tandril::posix
