#include "port/port_table.h"

#include "platform/platform.h"

namespace tandril {
namespace {

// The handles this process opened, per port. A slot's handle is used only when the slot
// names this process as holder and this record agrees: the shared memory alone is never
// trusted to say which descriptor is ours.
PortHandle g_openedHere[kPortCount] = {};

bool ValidIndex(int index) {
  return index >= 0 && index < kPortCount;
}

// Runs `change` (a callable taking PortSlot& and returning whether it changed it) as one
// edit of slot `index`.
template <typename Change>
void Edit(int index, Change &change) {
  platform::EditPortSlot(
      index, [](PortSlot &slot, void *context) { return (*static_cast<Change *>(context))(slot); },
      &change);
}

void Clear(PortSlot &slot, int index) {
  slot.inUse = 0;
  slot.handle = PortHandle::kNone;
  slot.holderPid = 0;
  slot.holderStart = 0;
  g_openedHere[index] = PortHandle::kNone;
}

}  // namespace

SlotState LookAtSlot(int index) {
  SlotState state;
  if (!ValidIndex(index)) {
    return state;
  }
  const platform::ProcessIdentity self = platform::CurrentProcess();
  platform::ProcessIdentity other;  // another process named as holder; pid 0: none
  auto look = [&state, &other, &self, index](PortSlot &slot) {
    state.statusDone = slot.statusDone;
    if (slot.inUse == 0) {
      return false;
    }
    state.inUse = true;
    if (slot.holderPid == self.pid && slot.holderStart == self.startTime) {
      const PortHandle mine = g_openedHere[index];
      if (mine != PortHandle::kNone && mine == slot.handle) {
        state.heldHere = true;
        state.handle = mine;
      }
      return false;
    }
    other = {slot.holderPid, slot.holderStart};
    return false;
  };
  Edit(index, look);
  // Whether another holder still runs is asked outside the table's lock (it reads /proc):
  // a dead one's slot is freed only if it still names that holder.
  if (other.pid == 0 || platform::ProcessAlive(other)) {
    return state;
  }
  auto free = [&state, &other, index](PortSlot &slot) {
    state.statusDone = slot.statusDone;
    if (slot.inUse == 0 || slot.holderPid != other.pid || slot.holderStart != other.startTime) {
      state.inUse = slot.inUse != 0;
      return false;
    }
    // The holder is gone and its handle with it: the port is free again.
    Clear(slot, index);
    state.inUse = false;
    return true;
  };
  Edit(index, free);
  return state;
}

std::uint32_t HoldSlot(int index, PortHandle handle) {
  if (!ValidIndex(index)) {
    return 0;
  }
  g_openedHere[index] = handle;
  std::uint32_t statusDone = 0;
  const platform::ProcessIdentity self = platform::CurrentProcess();
  auto hold = [handle, &statusDone, &self](PortSlot &slot) {
    statusDone = slot.statusDone;
    slot.holderPid = self.pid;
    slot.holderStart = self.startTime;
    slot.handle = handle;
    slot.inUse = 1;
    return true;
  };
  Edit(index, hold);
  return statusDone;
}

void FreeSlot(int index) {
  if (!ValidIndex(index)) {
    return;
  }
  auto free = [index](PortSlot &slot) {
    Clear(slot, index);
    return true;
  };
  Edit(index, free);
}

void SetStatusDone(int index, std::uint32_t value) {
  if (!ValidIndex(index)) {
    return;
  }
  auto set = [value](PortSlot &slot) {
    slot.statusDone = value;
    return true;
  };
  Edit(index, set);
}

}  // namespace tandril
