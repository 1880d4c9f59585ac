// The ports this process has open, and the handles that name them.
//
// A handle is a token, never a pointer or a bare descriptor: the core stores it in memory
// that other processes can write. Token = generation << 8 | (entry + 1), where entry is a
// row of a fixed table and generation a 56-bit counter, never zero, that starts at a random
// value per process and grows with every open. Every use checks the row and the generation,
// so a stale, foreign or forged token finds no descriptor.
//
// A transfer borrows its port's descriptor (PortLoan) instead of copying the number: a
// close from another thread while the transfer runs makes the handle invalid at once, but
// the descriptor stays open, and so its number unused, until the last loan ends. Without
// that, a file opened meanwhile could take the number and receive the transfer's bytes.
#pragma once

#include "platform/platform.h"
#include "ports/driver.h"

namespace tandril::posix {

inline constexpr int kMaxOpenPorts = 8;

// How long a close waits for output the driver accepted to leave the port.
inline constexpr std::uint32_t kCloseDrainMs = 1000;

// Takes ownership of `port` (port `index` of the table, -1 for none) and returns its handle;
// kNone (and `port` closed) when the table is full.
[[nodiscard]] PortHandle RegisterPort(ports::Port &&port, int index = -1);

// An open handle's record, lent for one transfer; valid() is false for any other token. A
// handle closed during the loan is closed for good when its last loan ends. A loan is one
// atomic step at each end, without the table's lock, and allocates nothing.
class PortLoan {
 public:
  explicit PortLoan(PortHandle handle);
  ~PortLoan();
  PortLoan(const PortLoan &) = delete;
  PortLoan &operator=(const PortLoan &) = delete;

  [[nodiscard]] bool valid() const { return port != nullptr; }

  // The handle's timeouts as they are now; all zero until set: one attempt, no waiting.
  [[nodiscard]] ports::Timeouts Timeouts() const;

  // The same, read by a transfer only when it has to wait.
  [[nodiscard]] ports::TimeoutSource Source() const {
    return {[](const void *loan) { return static_cast<const PortLoan *>(loan)->Timeouts(); }, this};
  }

  ports::Port *port = nullptr;
  int index = -1;  // the port's index, as RegisterPort was told

 private:
  int row_ = -1;
  std::uint64_t generation_ = 0;
};

[[nodiscard]] bool StoreTimeouts(PortHandle handle, const platform::PortTimeouts &timeouts);

// Forgets the handle and moves its port into `out` for the caller to close; false (and
// `out` untouched) for a token that names no open port, and false while a loan of it lasts
// (the last loan closes it).
[[nodiscard]] bool UnregisterPort(PortHandle handle, ports::Port &out);

}  // namespace tandril::posix
