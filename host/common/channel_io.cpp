#include "common/channel_io.h"

#include <algorithm>
#include <array>

#include <string>

namespace tandril::host {
namespace {

// A write of n bytes may block for 50 ms per byte before it gives up. Writes the writer
// checks for stalls itself are cut so that one lasts at most half the stall time.
constexpr std::int64_t kWriteMsPerByte = 50;
constexpr std::uint32_t kMaxBaseChunk = 4096;
// The largest write: the block the hosts read their input in.
constexpr std::uint32_t kMaxChunk = 64 * 1024;

std::uint32_t ChunkFor(std::chrono::milliseconds stall) {
  const std::int64_t bytes = stall.count() / (2 * kWriteMsPerByte);
  return static_cast<std::uint32_t>(std::clamp<std::int64_t>(bytes, 1, kMaxBaseChunk));
}

constexpr std::size_t kReadBuffer = 4096;

}  // namespace

void ChannelScope::Close() {
  if (channel_ != nullptr) {
    module_->closeChannel(channel_);
    channel_ = nullptr;
  }
}

Result<void> ChannelScope::Open(const Module &module, PeripheralId id) {
  Close();
  Channel *channel = nullptr;
  if (module.openChannel(id, 0, 0, 0, &channel) != TRX_OK || channel == nullptr) {
    return Error{ErrorKind::kFailed, "cannot open a channel to peripheral " + std::to_string(id)};
  }
  module_ = &module;
  channel_ = channel;
  return {};
}

ChannelWriter::ChannelWriter(const Module &module, Channel *channel,
                             std::chrono::milliseconds stall)
    : module_(module),
      channel_(channel),
      stall_(stall),
      sizer_(ChunkFor(stall), kMaxChunk),
      lastProgress_(std::chrono::steady_clock::now()) {}

ChannelWriter::~ChannelWriter() = default;

SendStatus ChannelWriter::Send(std::span<const char> bytes) {
  while (!bytes.empty()) {
    // Without a hook for stalls the writer sees them only when a write returns: writes
    // then stay at the size that returns in time.
    const std::uint32_t size = stallHook_ ? sizer_.next() : sizer_.base();
    std::uint32_t count = static_cast<std::uint32_t>(std::min<std::size_t>(bytes.size(), size));
    const std::uint32_t asked = count;
    if (asked > sizer_.base() && !watch_) {
      watch_ = std::make_unique<StallWatch>(stall_, stallHook_);
    }
    if (watch_) {
      watch_->Begin(lastProgress_);
    }
    const auto began = std::chrono::steady_clock::now();
    const std::uint32_t result = module_.writeChannel(channel_, bytes.data(), &count);
    if (watch_) {
      watch_->End();
    }
    const auto now = std::chrono::steady_clock::now();
    // The count says what went out, on failure too; never trust it beyond what was asked.
    count = std::min(count, asked);
    sizer_.After(asked, count, now - began);
    bytes = bytes.subspan(count);
    sent_ += count;
    if (count > 0) {
      lastProgress_ = now;
    }
    if (hook_) {
      hook_();
    }
    if (result != TRX_OK) {
      return SendStatus::kFailed;
    }
    if (count == 0 && now - lastProgress_ >= stall_) {
      return SendStatus::kStalled;
    }
  }
  return SendStatus::kOk;
}

bool ReadBackchannel(const Module &module, Channel *channel, std::string &into, std::size_t most) {
  std::array<char, kReadBuffer> buffer;
  std::uint32_t count = static_cast<std::uint32_t>(std::min(most, buffer.size()));
  if (module.readChannel(channel, buffer.data(), &count) != TRX_OK) {
    return false;
  }
  into.append(buffer.data(), std::min<std::size_t>(count, buffer.size()));
  return true;
}

}  // namespace tandril::host
