// The port table: one slot per port, shared by every process that has the module loaded.
#pragma once

#include <cstdint>

#include "base/port_names.h"
#include "platform/platform.h"

namespace tandril {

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
