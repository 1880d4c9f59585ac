// What every driver's transfers share: how a port is opened, the channel's timeouts as a
// transfer reads them, and what a transfer returns.
#pragma once

#include <cstdint>

namespace tandril::ports {

// How a port is opened: for a channel (read and write), or for a moment's look at it by a
// host (read only where the kind allows, the same exclusive lock).
enum class Access { kChannel, kLook };

// A channel's timeouts in milliseconds, as platform.h's PortTimeouts describes them.
struct Timeouts {
  std::uint32_t readIntervalMs = 0;
  std::uint32_t readPerByteMs = 0;
  std::uint32_t readConstantMs = 0;
  std::uint32_t writePerByteMs = 0;
  std::uint32_t writeConstantMs = 0;
};

// Where a transfer gets the timeouts when it has to wait: they may change while the port is
// open, and reading them costs more than a transfer that does not wait.
struct TimeoutSource {
  Timeouts (*load)(const void *context) = nullptr;
  const void *context = nullptr;

  [[nodiscard]] Timeouts operator()() const { return load != nullptr ? load(context) : Timeouts{}; }
};

enum class TransferStatus {
  kOk,      // count says what moved; fewer than asked means the deadline ended it
  kFailed,  // the device reported an error (count: what moved before it, usually 0)
};

struct Transfer {
  TransferStatus status;
  std::uint32_t count;
};

}  // namespace tandril::ports
