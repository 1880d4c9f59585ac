// One read or one write on a connected printer socket, against a deadline, as a port's
// transfers are: a read ends when its bytes have come or at its timeout with what came, a
// write at its timeout with what went. A timeout is no failure.
//
// A peer that closes or resets the connection fails the transfer, as an unplugged printer
// does (what moved before that still counts: the failure shows at the next call). One that
// stops reading fills the socket's buffers and the write ends at its timeout with the bytes
// that went, as a stalled printer's does. Writes never raise SIGPIPE. No heap work.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "ports/port_io.h"
#include "time/deadline.h"

namespace tandril::net {

struct SocketLimits {
  std::uint64_t budgetMs = 0;    // the whole transfer's timeout
  std::uint32_t intervalMs = 0;  // reads: once a byte came, end after this gap (0: none)
};

enum class SocketIoStatus {
  kOk,      // `count` moved; fewer than asked: the timeout ended it
  kClosed,  // the peer closed the connection (orderly); nothing moved in this call
  kFailed,  // reset, or any other error; nothing moved in this call
};

struct SocketIo {
  SocketIoStatus status = SocketIoStatus::kFailed;
  std::size_t count = 0;
  int err = 0;  // kFailed: the errno
};

// `clock` is the deadline's clock (tests pass their own).
[[nodiscard]] SocketIo ReceiveWithin(int fd, std::span<std::byte> buffer, SocketLimits limits,
                                     posix::MonotonicClock clock = posix::MonotonicNowNs);
[[nodiscard]] SocketIo SendWithin(int fd, std::span<const std::byte> bytes, SocketLimits limits,
                                  posix::MonotonicClock clock = posix::MonotonicNowNs);

// The same under a channel's timeouts, read from `timeouts` only when the transfer has to
// wait: a read of n bytes within readConstantMs + n * readPerByteMs (readIntervalMs after
// a byte with none following), a write within writeConstantMs + n * writePerByteMs.
[[nodiscard]] SocketIo ReceiveWithin(int fd, std::span<std::byte> buffer,
                                     ports::TimeoutSource timeouts);
[[nodiscard]] SocketIo SendWithin(int fd, std::span<const std::byte> bytes,
                                  ports::TimeoutSource timeouts);

}  // namespace tandril::net
