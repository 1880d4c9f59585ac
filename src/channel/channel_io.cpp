// Reading and writing on a channel: one port transfer each, no heap work.
#include <cstddef>
#include <cstdint>
#include <cstring>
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

// Moves up to `want` held bytes to `out`; how many it moved.
std::uint32_t TakeAhead(Channel &channel, std::byte *out, std::uint32_t want) {
  const std::uint32_t held = channel.aheadEnd - channel.aheadStart;
  const std::uint32_t n = held < want ? held : want;
  std::memcpy(out, channel.ahead.data() + channel.aheadStart, n);
  channel.aheadStart += n;
  if (channel.aheadStart == channel.aheadEnd) {
    channel.aheadStart = channel.aheadEnd = 0;
  }
  return n;
}

// A failed read: the port's lines are worth recording, nothing is handed over.
std::uint32_t ReadFailed(Channel &channel, std::uint32_t *count) {
  // A read that comes back short is the back channel having nothing to say, not a stall.
  AfterTransfer(channel, true);
  *count = 0;
  return TRX_CHANNEL_FAILED;
}

// A small read that finds nothing held: one transfer into the read-ahead that ends once the
// bytes asked for have come, taking all the port holds by then; what was asked for is handed
// over and the rest kept. Kept out of line: reads of whole blocks never come here.
[[gnu::noinline]] std::uint32_t ReadAhead(Channel &channel, std::byte *out, std::uint32_t want,
                                          std::uint32_t *count) {
  const platform::IoResult read =
      platform::ReadPortDeviceAtLeast(channel.handle, channel.ahead, want);
  if (read.status != platform::IoStatus::kOk) {
    return ReadFailed(channel, count);
  }
  channel.aheadStart = 0;
  channel.aheadEnd = read.count < channel.ahead.size()
                         ? read.count
                         : static_cast<std::uint32_t>(channel.ahead.size());
  *count = TakeAhead(channel, out, want);
  return TRX_OK;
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
  auto *out = static_cast<std::byte *>(buffer);
  const std::uint32_t want = *count;
  // Held bytes first: they came before anything the port still has.
  std::uint32_t served = live->aheadEnd != live->aheadStart ? TakeAhead(*live, out, want) : 0;
  if (served == want) {
    return TRX_OK;
  }
  if (served == 0 && want < kReadAheadBytes) {
    return ReadAhead(*live, out, want, count);
  }
  // The rest in one read, bounded by the port's read timeout as ever.
  const platform::IoResult read =
      platform::ReadPortDevice(live->handle, std::span(out + served, want - served));
  if (read.status != platform::IoStatus::kOk) {
    // What was held is handed over; the port's error shows at the next read.
    if (served > 0) {
      *count = served;
      return TRX_OK;
    }
    return ReadFailed(*live, count);
  }
  // Never more than was asked for, whatever the platform says.
  *count = served + (read.count < want - served ? read.count : want - served);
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
