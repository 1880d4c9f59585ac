// Moving bytes over a module channel: open/close as a scope, writing everything despite
// short writes, reading what the printer sent back.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "common/module_loader.h"
#include "common/result.h"
#include "common/stall_watch.h"
#include "common/write_sizer.h"

namespace tandril::host {

// A channel that is closed when the scope ends, whatever happened.
class ChannelScope {
 public:
  ChannelScope() = default;
  ~ChannelScope() { Close(); }
  ChannelScope(const ChannelScope &) = delete;
  ChannelScope &operator=(const ChannelScope &) = delete;

  // Closes what the scope holds, then opens a channel to peripheral `id` through `module`
  // (which must outlive the scope). Fails when the module refuses one: the port is
  // missing, busy, or not one of its ports.
  [[nodiscard]] Result<void> Open(const Module &module, PeripheralId id);

  [[nodiscard]] Channel *get() const { return channel_; }
  void Close();

 private:
  const Module *module_ = nullptr;
  Channel *channel_ = nullptr;
};

enum class SendStatus {
  kOk,       // every byte went out
  kStalled,  // the printer took nothing for the stall time
  kFailed,   // the port reported an error
};

// Writes through a channel until every byte is out, carrying on after short writes. The
// stall clock runs across calls to Send: it restarts whenever the printer takes a byte.
//
// Writes start small enough that one lasts at most half the stall time even when the
// printer takes nothing (50 ms a byte). With an OnStall hook they grow while the printer
// takes them whole and quickly and shrink when it takes part of one (WriteSizer), and a
// watch beside the writer (StallWatch) reports a printer that takes nothing for the stall
// time while a larger write is under way.
class ChannelWriter {
 public:
  ChannelWriter(const Module &module, Channel *channel, std::chrono::milliseconds stall);
  ~ChannelWriter();
  ChannelWriter(const ChannelWriter &) = delete;
  ChannelWriter &operator=(const ChannelWriter &) = delete;

  // Called after every write, e.g. to show progress or read the back channel.
  void OnEachWrite(std::function<void()> hook) { hook_ = std::move(hook); }

  // Called when the printer has taken nothing for the stall time while a write is under
  // way, from the watch's thread while this writer is blocked in that write; again after
  // every further stall time without progress. Set it before the first Send.
  void OnStall(std::function<void()> hook) { stallHook_ = std::move(hook); }

  [[nodiscard]] SendStatus Send(std::span<const char> bytes);
  [[nodiscard]] std::uint64_t sent() const { return sent_; }

  // After kStalled, for a caller that waits on: the stall clock starts again, so the next
  // kStalled comes only after another stall time without progress.
  void KeepWaiting() { lastProgress_ = std::chrono::steady_clock::now(); }

 private:
  const Module &module_;
  Channel *channel_;
  std::chrono::milliseconds stall_;
  WriteSizer sizer_;
  std::uint64_t sent_ = 0;
  std::chrono::steady_clock::time_point lastProgress_;
  std::function<void()> hook_;
  std::function<void()> stallHook_;
  std::unique_ptr<StallWatch> watch_;  // started with the first write larger than the base
};

// One read of at most `most` bytes (at most 4096); what arrived is appended to `into`. It
// returns once `most` bytes came, else after about 100 ms: a read of one byte ends as soon as
// a byte is there. False when the port reported an error.
[[nodiscard]] bool ReadBackchannel(const Module &module, Channel *channel, std::string &into,
                                   std::size_t most = 4096);

}  // namespace tandril::host
