// Opening and closing channels.
#include <array>
#include <cstdint>

#include "base/port_names.h"
#include "channel/channel.h"
#include "channel/channel_calls.h"
#include "port/port_access.h"
#include "port/port_lines.h"
#include "port/port_table.h"
#include "port/status_request.h"
#include "port/text.h"
#include "tandril/peridb.h"
#include "tandril/transport.h"

namespace tandril {
namespace {

// Opens the peripheral's port and records it held; null when it cannot, with nothing left
// open and no slot changed. Sends the status request when the port still owes it, by the
// database's name for the peripheral, whatever its connection type.
Channel *Open(PeripheralId peripheral) {
  std::array<char, DB_LOCAL_PORT_SIZE> port{};
  std::uint32_t size = DB_LOCAL_PORT_SIZE;
  (void)DBGetLocalPort(peripheral, port.data(), &size);
  const std::string_view portName = BufferText(port);
  const int index = ParsePortName(portName);
  if (index < 0) {
    return nullptr;
  }
  // A port already held fails here, because every open is exclusive.
  const PortHandle handle = OpenPortAt(index);
  if (handle == PortHandle::kNone) {
    return nullptr;
  }
  Channel *channel = CreateChannel(index, handle, peripheral);
  if (channel == nullptr) {
    ReleasePort(handle);
    return nullptr;
  }
  if (HoldSlot(index, handle) == 0) {
    std::array<char, DB_NAME_SIZE> name{};
    (void)DBGetName(peripheral, name.data());
    SetStatusDone(index, SendStatusRequest(handle, BufferText(name)));
  }
  // What the printer's lines say as the job starts, for whoever looks at the port meanwhile.
  channel->linesSet.store(NotePortLines(index, handle), std::memory_order_relaxed);
  return channel;
}

}  // namespace

std::uint32_t OpenChannel(PeripheralId peripheral, Channel **channel) {
  // Without a place to put the channel, one opened could never be closed: refuse first.
  if (channel == nullptr) {
    return TRX_CHANNEL_FAILED;
  }
  *channel = Open(peripheral);
  return *channel != nullptr ? TRX_OK : TRX_CHANNEL_FAILED;
}

std::uint32_t CloseChannel(Channel *channel) {
  // Anything that is not a live channel (null, closed already, never ours) is left alone.
  Channel *live = LiveChannel(channel);
  if (live == nullptr) {
    return TRX_OK;
  }
  const int index = static_cast<int>(live->portIndex);
  ReleasePort(live->handle);
  FreeSlot(index);
  DestroyChannel(*live);
  return TRX_OK;
}

}  // namespace tandril
