// Reading and writing on a channel: one port transfer each, no heap work.
#include <cstddef>
#include <cstdint>
#include <span>

#include "channel/channel.h"
#include "channel/channel_calls.h"
#include "platform/platform.h"
#include "port/port_lines.h"
#include "tandril/transport.h"

namespace tandril {
namespace {

// The live channel a read or write may use, or null when the call is refused; *count is
// then 0 wherever there is a count to set.
Channel *CheckedChannel(Channel *channel, const void *buffer, uint32_t *count) {
  if (count == nullptr) {
    return nullptr;
  }
  Channel *live = LiveChannel(channel);
  if (live == nullptr || buffer == nullptr) {
    *count = 0;
    return nullptr;
  }
  return live;
}

// After a transfer: a failed or stalled one records the port's status lines (what stopped
// it is worth showing to others); one that went through reads them again only when the
// record shows something set, so that a cleared condition does not linger. Otherwise the
// table is not touched.
// Out of line, so that the flattened calls below keep only the check.
[[gnu::noinline]] void NoteLines(Channel &channel) {
  channel.linesSet.store(NotePortLines(static_cast<int>(channel.portIndex), channel.handle),
                         std::memory_order_relaxed);
}

void AfterTransfer(Channel &channel, bool stopped) {
  if (stopped || channel.linesSet.load(std::memory_order_relaxed)) {
    NoteLines(channel);
  }
}

}  // namespace

// Both calls are flattened: where the build links with link-time optimization, the
// platform's transfer is taken in too, and the system call is made from this frame (the
// exports hand over to them as a tail call).
[[gnu::flatten]] std::uint32_t ReadChannel(Channel *channel, void *buffer, std::uint32_t *count) {
  Channel *live = CheckedChannel(channel, buffer, count);
  if (live == nullptr) {
    return TRX_CHANNEL_FAILED;
  }
  const platform::IoResult read =
      platform::ReadPortDevice(live->handle, std::span(static_cast<std::byte *>(buffer), *count));
  if (read.status != platform::IoStatus::kOk) {
    // A read that comes back short is the back channel having nothing to say, not a stall.
    AfterTransfer(*live, true);
    *count = 0;
    return TRX_CHANNEL_FAILED;
  }
  // Never more than was asked for, whatever the platform says.
  *count = read.count < *count ? read.count : *count;
  return TRX_OK;
}

[[gnu::flatten]] std::uint32_t WriteChannel(Channel *channel, const void *buffer,
                                            std::uint32_t *count) {
  Channel *live = CheckedChannel(channel, buffer, count);
  if (live == nullptr) {
    return TRX_CHANNEL_FAILED;
  }
  const std::uint32_t asked = *count;
  const platform::IoResult written = platform::WritePortDevice(
      live->handle, std::span(static_cast<const std::byte *>(buffer), asked));
  // What the port reports written, on success and failure alike.
  *count = written.count < asked ? written.count : asked;
  const bool ok = written.status == platform::IoStatus::kOk;
  AfterTransfer(*live, !ok || *count < asked);
  return ok ? TRX_OK : TRX_CHANNEL_FAILED;
}

}  // namespace tandril
