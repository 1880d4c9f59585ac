#include <array>

#include "base/port_names.h"
#include "channel/channel.h"

namespace tandril {
namespace {

// Indexed by port, so calls on different ports never touch the same record.
std::array<Channel, kPortCount> g_channels{};
std::array<bool, kPortCount> g_live{};

}  // namespace

Channel *CreateChannel(int index, PortHandle handle, PeripheralId peripheral) {
  if (index < 0 || index >= kPortCount || g_live[index]) {
    return nullptr;
  }
  Channel &channel = g_channels[index];
  channel.portIndex = static_cast<std::uint32_t>(index);
  channel.handle = handle;
  channel.linesSet.store(false, std::memory_order_relaxed);
  if (channel.aheadOf != peripheral) {
    channel.aheadOf = peripheral;
    channel.aheadStart = channel.aheadEnd = 0;
  }
  g_live[index] = true;
  return &g_channels[index];
}

Channel *LiveChannel(const Channel *channel) {
  // Comparing addresses only: nothing is read through a pointer that is not a record.
  for (std::size_t i = 0; i < g_channels.size(); ++i) {
    if (channel == &g_channels[i]) {
      return g_live[i] ? &g_channels[i] : nullptr;
    }
  }
  return nullptr;
}

void DestroyChannel(Channel &channel) {
  const std::uint32_t index = channel.portIndex;
  if (index < g_live.size() && &g_channels[index] == &channel) {
    channel.portIndex = 0;
    channel.handle = PortHandle::kNone;
    channel.linesSet.store(false, std::memory_order_relaxed);
    g_live[index] = false;
  }
}

}  // namespace tandril
