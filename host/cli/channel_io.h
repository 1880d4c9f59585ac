// Moving bytes over a module channel: open/close as a scope, writing everything despite
// short writes, reading what the printer sent back.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "cli/database.h"
#include "common/module_loader.h"

namespace tandril::cli {

// A channel that is closed when the scope ends, whatever happened.
class ChannelScope {
 public:
  ChannelScope() = default;
  ~ChannelScope() { Close(); }
  ChannelScope(const ChannelScope &) = delete;
  ChannelScope &operator=(const ChannelScope &) = delete;

  [[nodiscard]] Channel *get() const { return channel_; }
  void Close();

 private:
  friend int OpenChannelTo(const host::Module &, const Peripheral &, ChannelScope &);
  const host::Module *module_ = nullptr;
  Channel *channel_ = nullptr;
};

// Opens a channel to `peripheral`. kExitOk, or kExitFailed after printing why.
[[nodiscard]] int OpenChannelTo(const host::Module &module, const Peripheral &peripheral,
                                ChannelScope &scope);

enum class SendStatus {
  kOk,       // every byte went out
  kStalled,  // the printer took nothing for the stall time
  kFailed,   // the port reported an error
};

// Writes through a channel until every byte is out, carrying on after short writes. The
// stall clock runs across calls to Send: it restarts whenever the printer takes a byte.
class ChannelWriter {
 public:
  ChannelWriter(const host::Module &module, Channel *channel, std::chrono::milliseconds stall);

  // Called after every write, e.g. to show progress or read the back channel.
  void OnEachWrite(std::function<void()> hook) { hook_ = std::move(hook); }

  [[nodiscard]] SendStatus Send(std::span<const char> bytes);
  [[nodiscard]] std::uint64_t sent() const { return sent_; }

  // After kStalled, for a caller that waits on: the stall clock starts again, so the next
  // kStalled comes only after another stall time without progress.
  void KeepWaiting() { lastProgress_ = std::chrono::steady_clock::now(); }

 private:
  const host::Module &module_;
  Channel *channel_;
  std::chrono::milliseconds stall_;
  std::uint32_t chunk_;
  std::uint64_t sent_ = 0;
  std::chrono::steady_clock::time_point lastProgress_;
  std::function<void()> hook_;
};

// One read (it returns after about 100 ms when nothing comes); what arrived is appended
// to `into`. False when the port reported an error.
[[nodiscard]] bool ReadBackchannel(const host::Module &module, Channel *channel, std::string &into);

}  // namespace tandril::cli
