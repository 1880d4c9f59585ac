// The port table: one slot per port, shared by every process that has the module loaded.
#pragma once

#include <cstdint>

#include "base/port_names.h"
#include "port/port_handle.h"

namespace tandril {

// One port's record. The first three fields are the table's meaning; the holder fields say
// which process's handle it is, because a handle means nothing in another process.
// Every field may have been written by another process, or tampered with: read it, check it.
struct PortSlot {
  std::uint32_t inUse;       // 1 while a handle to the port is held
  std::uint32_t statusDone;  // 0 while the status request is owed on this port
  PortHandle handle;         // the held handle; kNone while free
  std::uint32_t holderPid;   // the process holding the handle
  std::uint32_t reserved;
  std::uint64_t holderStart;  // that process's start time, so a reused pid is not mistaken
};

struct PortTable {
  PortSlot slots[kPortCount];
};

// What a caller sees of one slot, after the checks.
struct SlotState {
  bool inUse = false;                     // someone holds the port
  bool heldHere = false;                  // this process holds it, through `handle`
  PortHandle handle = PortHandle::kNone;  // kNone unless heldHere
  std::uint32_t statusDone = 0;
};

// Reads slot `index` (0..2). A slot held by a process that no longer lives is freed first.
// A slot claims a handle for this process only if this process's own record agrees.
[[nodiscard]] SlotState LookAtSlot(int index);

// Records that this process now holds `handle` on port `index`, and returns the slot's
// statusDone as it found it (0 for an index outside the table).
std::uint32_t HoldSlot(int index, PortHandle handle);

// Frees slot `index`: not held, no handle. statusDone keeps its value.
void FreeSlot(int index);

// Stores the status request's answer; callers only call it while statusDone is 0.
void SetStatusDone(int index, std::uint32_t value);

}  // namespace tandril
