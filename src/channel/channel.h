// The Channel record the host holds between TRXOpenChannel and TRXCloseChannel, and the
// process-local pool it lives in.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "platform/platform.h"
#include "tandril/transport.h"

namespace tandril {
// Reads asking for fewer bytes than this are served through the channel's read-ahead.
inline constexpr std::size_t kReadAheadBytes = 4096;
}  // namespace tandril

// Declared opaque in the exported header, so it lives outside the namespace.
struct Channel {
  std::uint32_t portIndex;     // 0..2, as in kPortNames and the port table
  tandril::PortHandle handle;  // the open port
  // The port's status lines as last recorded show something set: the next transfer that
  // goes through whole reads and records them again. A read and a write may run at the same
  // time on two threads (a host reads the back channel while another thread writes), and
  // both set it.
  std::atomic<bool> linesSet;
  // Bytes read ahead: a read of fewer bytes than the port holds takes all it holds at once,
  // hands over what was asked and keeps the rest here for the next reads, so that a host
  // reading an answer a byte at a time costs one transfer, not one per byte. Bytes still
  // here when the channel closes are kept for the next channel of this process to the same
  // peripheral on the port, and dropped when another peripheral's channel opens there.
  PeripheralId aheadOf;
  std::uint32_t aheadStart;
  std::uint32_t aheadEnd;
  std::array<std::byte, tandril::kReadAheadBytes> ahead;
};

namespace tandril {

// A channel holds its port exclusively, so at most one exists per port: the pool keeps one
// record per port, which needs no heap and lets every call tell a live channel from a
// pointer that is not one (closed already, or never ours).

// The record for port `index`, made live with `handle`; null when that port's record is
// live already (the open cannot be recorded) or the index is outside 0..2.
// `peripheral` is the one the channel reaches: bytes read ahead for another are dropped.
[[nodiscard]] Channel *CreateChannel(int index, PortHandle handle, PeripheralId peripheral = 0);

// `channel` itself when it is a live record of the pool; null for anything else.
[[nodiscard]] Channel *LiveChannel(const Channel *channel);

// Makes a live record free again.
void DestroyChannel(Channel &channel);

}  // namespace tandril
