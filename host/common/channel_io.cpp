#include "common/channel_io.h"

#include <algorithm>
#include <array>

#include <string>

namespace tandril::host {
namespace {

// A write of n bytes may block for 50 ms per byte before it gives up. Writes are cut so
// that one of them lasts at most half the stall time, which keeps the stall check honest.
constexpr std::int64_t kWriteMsPerByte = 50;
constexpr std::uint32_t kMaxChunk = 4096;

std::uint32_t ChunkFor(std::chrono::milliseconds stall) {
  const std::int64_t bytes = stall.count() / (2 * kWriteMsPerByte);
  return static_cast<std::uint32_t>(std::clamp<std::int64_t>(bytes, 1, kMaxChunk));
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
      chunk_(ChunkFor(stall)),
      lastProgress_(std::chrono::steady_clock::now()) {}

SendStatus ChannelWriter::Send(std::span<const char> bytes) {
  while (!bytes.empty()) {
    std::uint32_t count = static_cast<std::uint32_t>(std::min<std::size_t>(bytes.size(), chunk_));
    const std::uint32_t asked = count;
    const std::uint32_t result = module_.writeChannel(channel_, bytes.data(), &count);
    // The count says what went out, on failure too; never trust it beyond what was asked.
    count = std::min(count, asked);
    bytes = bytes.subspan(count);
    sent_ += count;
    const auto now = std::chrono::steady_clock::now();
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

bool ReadBackchannel(const Module &module, Channel *channel, std::string &into) {
  std::array<char, kReadBuffer> buffer;
  std::uint32_t count = buffer.size();
  if (module.readChannel(channel, buffer.data(), &count) != TRX_OK) {
    return false;
  }
  into.append(buffer.data(), std::min<std::size_t>(count, buffer.size()));
  return true;
}

}  // namespace tandril::host
