#include "port/port_table.h"

#include <atomic>

#include "platform/platform.h"

namespace tandril {
namespace {

// The handles this process opened, per port. A slot's handle is used only when the slot
// names this process as holder and this record agrees: the shared memory alone is never
// trusted to say which descriptor is ours.
PortHandle g_openedHere[kPortCount] = {};

// Slots are shared with other processes: plain loads and stores, but never torn.
template <typename T>
T Load(T &field) {
  return std::atomic_ref<T>(field).load(std::memory_order_relaxed);
}
template <typename T>
void Store(T &field, T value) {
  std::atomic_ref<T>(field).store(value, std::memory_order_relaxed);
}

bool ValidIndex(int index) { return index >= 0 && index < kPortCount; }

PortSlot &Slot(int index) { return platform::AttachPortTable()->slots[index]; }

void Clear(PortSlot &slot, int index) {
  Store(slot.inUse, 0u);
  Store(slot.handle, PortHandle::kNone);
  Store(slot.holderPid, 0u);
  Store(slot.holderStart, std::uint64_t{0});
  g_openedHere[index] = PortHandle::kNone;
}

}  // namespace

SlotState LookAtSlot(int index) {
  SlotState state;
  if (!ValidIndex(index)) {
    return state;
  }
  PortSlot &slot = Slot(index);
  state.statusDone = Load(slot.statusDone);
  if (Load(slot.inUse) == 0) {
    return state;
  }
  const platform::ProcessIdentity holder{Load(slot.holderPid), Load(slot.holderStart)};
  const platform::ProcessIdentity self = platform::CurrentProcess();
  if (holder.pid == self.pid && holder.startTime == self.startTime) {
    state.inUse = true;
    const PortHandle mine = g_openedHere[index];
    if (mine != PortHandle::kNone && mine == Load(slot.handle)) {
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
  Store(slot.holderPid, self.pid);
  Store(slot.holderStart, self.startTime);
  Store(slot.handle, handle);
  Store(slot.inUse, 1u);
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
  Store(Slot(index).statusDone, value);
}

}  // namespace tandril
