#include "port/port_table.h"

#include "platform/platform.h"
#include "port/atomic_field.h"

namespace tandril {
namespace {

// The handles this process opened, per port. A slot's handle is used only when the slot
// names this process as holder and this record agrees: the shared memory alone is never
// trusted to say which descriptor is ours.
PortHandle g_openedHere[kPortCount] = {};

bool ValidIndex(int index) {
  return index >= 0 && index < kPortCount;
}

PortSlot &Slot(int index) {
  return platform::AttachPortTable()->slots[index];
}

void Clear(PortSlot &slot, int index) {
  StoreField(slot.inUse, 0u);
  StoreField(slot.handle, PortHandle::kNone);
  StoreField(slot.holderPid, 0u);
  StoreField(slot.holderStart, std::uint64_t{0});
  g_openedHere[index] = PortHandle::kNone;
}

}  // namespace

SlotState LookAtSlot(int index) {
  SlotState state;
  if (!ValidIndex(index)) {
    return state;
  }
  PortSlot &slot = Slot(index);
  state.statusDone = LoadField(slot.statusDone);
  if (LoadField(slot.inUse) == 0) {
    return state;
  }
  const platform::ProcessIdentity holder{LoadField(slot.holderPid), LoadField(slot.holderStart)};
  const platform::ProcessIdentity self = platform::CurrentProcess();
  if (holder.pid == self.pid && holder.startTime == self.startTime) {
    state.inUse = true;
    const PortHandle mine = g_openedHere[index];
    if (mine != PortHandle::kNone && mine == LoadField(slot.handle)) {
      state.heldHere = true;
      state.handle = mine;
    }
    return state;
  }
  if (!platform::ProcessAlive(holder)) {
    // The holder is gone and its handle with it: the port is free again.
    Clear(slot, index);
    return state;
  }
  state.inUse = true;
  return state;
}

void HoldSlot(int index, PortHandle handle) {
  if (!ValidIndex(index)) {
    return;
  }
  PortSlot &slot = Slot(index);
  const platform::ProcessIdentity self = platform::CurrentProcess();
  g_openedHere[index] = handle;
  StoreField(slot.holderPid, self.pid);
  StoreField(slot.holderStart, self.startTime);
  StoreField(slot.handle, handle);
  StoreField(slot.inUse, 1u);
}

void FreeSlot(int index) {
  if (!ValidIndex(index)) {
    return;
  }
  Clear(Slot(index), index);
}

void SetStatusDone(int index, std::uint32_t value) {
  if (!ValidIndex(index)) {
    return;
  }
  StoreField(Slot(index).statusDone, value);
}

}  // namespace tandril
