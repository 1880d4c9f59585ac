// Reading and writing on a channel: one port transfer each, no heap work.
#include <cstddef>
#include <cstdint>
#include <span>

#include "channel/channel.h"
#include "channel/channel_calls.h"
#include "platform/platform.h"
#include "tandril/transport.h"

namespace tandril {
namespace {

// The live channel a read or write may use, or null when the call is refused; *count is
// then 0 wherever there is a count to set.
const Channel *CheckedChannel(Channel *channel, const void *buffer, uint32_t *count) {
  if (count == nullptr) {
    return nullptr;
  }
  const Channel *live = LiveChannel(channel);
  if (live == nullptr || buffer == nullptr) {
    *count = 0;
    return nullptr;
  }
  return live;
}

}  // namespace

std::uint32_t ReadChannel(Channel *channel, void *buffer, std::uint32_t *count) {
  const Channel *live = CheckedChannel(channel, buffer, count);
  if (live == nullptr) {
    return TRX_CHANNEL_FAILED;
  }
  const platform::IoResult read =
      platform::ReadPortDevice(live->handle, std::span(static_cast<std::byte *>(buffer), *count));
  if (read.status != platform::IoStatus::kOk) {
    *count = 0;
    return TRX_CHANNEL_FAILED;
  }
  // Never more than was asked for, whatever the platform says.
  *count = read.count < *count ? read.count : *count;
  return TRX_OK;
}

std::uint32_t WriteChannel(Channel *channel, const void *buffer, std::uint32_t *count) {
  const Channel *live = CheckedChannel(channel, buffer, count);
  if (live == nullptr) {
    return TRX_CHANNEL_FAILED;
  }
  const platform::IoResult written = platform::WritePortDevice(
      live->handle, std::span(static_cast<const std::byte *>(buffer), *count));
  // What the port reports written, on success and failure alike.
  *count = written.count < *count ? written.count : *count;
  return written.status == platform::IoStatus::kOk ? TRX_OK : TRX_CHANNEL_FAILED;
}

}  // namespace tandril
