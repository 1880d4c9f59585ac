// The ports this process has open, and the handles that name them.
//
// A handle is a token, never a pointer or a bare descriptor: the core stores it in memory
// that other processes can write. Token = generation << 8 | (entry + 1), where entry is a
// row of a fixed table and generation a 56-bit counter, never zero, that starts at a random
// value per process and grows with every open. Every use checks the row and the generation,
// so a stale, foreign or forged token finds no descriptor.
#pragma once

#include "platform/platform.h"

namespace tandril::posix {

inline constexpr int kMaxOpenPorts = 8;

struct OpenPortRecord {
  int fd = -1;
  platform::PortTimeouts timeouts{};  // all zero until set: one attempt, no waiting
};

// Takes ownership of `fd` and returns its handle; kNone (and `fd` closed) when the table is
// full.
[[nodiscard]] PortHandle RegisterPort(int fd);

// Copies the record of an open handle; false for any other token.
[[nodiscard]] bool LookUpPort(PortHandle handle, OpenPortRecord &record);

[[nodiscard]] bool StoreTimeouts(PortHandle handle, const platform::PortTimeouts &timeouts);

// Forgets the handle and returns its descriptor for the caller to close; -1 for a token
// that names no open port.
[[nodiscard]] int UnregisterPort(PortHandle handle);

}  // namespace tandril::posix
