// The drivers: one per kind of port, a closed set.
//
// A `Port` is a std::variant of the drivers' port types, so a call on it is a switch over
// a few cases that the compiler (and link-time optimization) flattens: the system call of
// a transfer stays in the frame of the export that asked for it, with no indirect call.
//
// Every driver type D is movable (a moved-from D owns nothing) and provides:
//
//   static Opened Open(const T &target, Access access)
//       T is the one resolved target kind D opens (target.h). Exclusive: while D holds the
//       port, no other opener, in any process, gets it (Reason::kBusy). On failure, a
//       Reason, the errno when there was one, and a line of text; never throws.
//   Transfer Read(std::span<std::byte> into, TimeoutSource timeouts)
//   Transfer Write(std::span<const std::byte> from, TimeoutSource timeouts)
//       One transfer bounded by the channel's timeouts (as platform.h describes them: a
//       read of n bytes ends when they came or after readConstantMs + n*readPerByteMs, or
//       readIntervalMs after a byte with none following; a write gives up after
//       writeConstantMs + n*writePerByteMs), against deadlines on the monotonic clock.
//       `timeouts` is read only when the transfer has to wait, so a transfer the device
//       takes at once costs one system call. A transfer that ends on its deadline succeeds
//       with what moved; an error after some bytes moved succeeds with them (the error
//       shows on the next call). No heap work. Safe from several threads at once on one
//       port (one reader and one writer, as a channel has).
//   DeviceIdReply DeviceId(std::span<char> buffer)
//       The IEEE 1284 device ID as text without framing, at most buffer.size() bytes.
//   PortLines Lines()
//       The status lines, once, from the printer; not available when it has none.
//   bool BytesWaiting()
//       Whether the printer has bytes for the back channel now (true when it cannot tell).
//   void Close(std::uint32_t drainMs)
//       Waits at most drainMs for output already accepted to leave, then lets go of the
//       port. Afterwards D owns nothing.
//   void Abandon()
//       Lets go at once without I/O or waiting: in the child of a fork(), whose copy of the
//       port must not keep the parent's lock alive.
//
// Adding a kind: its type to `Port`, its target to target.h, its Open to Open() below.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <variant>

#include "base/device_id.h"
#include "base/port_lines.h"
#include "ports/drivers/device_file.h"
#include "ports/drivers/network_printer.h"
#include "ports/drivers/usb_printer.h"
#include "ports/outcome.h"
#include "ports/port_io.h"
#include "ports/target.h"

namespace tandril::ports {

using Port = std::variant<std::monostate, DeviceFile, NetworkPrinter, UsbPrinter>;

// An open port, or why there is none (port then holds std::monostate).
struct Opened {
  Outcome outcome;
  Port port;
};

// Opens a resolved target with the driver of its kind: kUnsupported for a kind this build
// has no driver for, kBadTarget for an identity (resolve it first).
[[nodiscard]] Opened Open(const Target &target, Access access);

namespace detail {
// Calls `call` on the driver `port` holds, `otherwise()` when it holds none: a compare of the
// variant's index per kind, no indirect call, and (unlike std::visit) no path that throws.
template <std::size_t I = 1, typename Call, typename Otherwise>
decltype(auto) OnPort(Port &port, Call &&call, Otherwise &&otherwise) {
  if constexpr (I < std::variant_size_v<Port>) {
    if (auto *driver = std::get_if<I>(&port)) {
      return call(*driver);
    }
    return OnPort<I + 1>(port, call, otherwise);
  } else {
    return otherwise();
  }
}
}  // namespace detail

[[nodiscard]] inline Transfer Read(Port &port, std::span<std::byte> into, TimeoutSource timeouts) {
  return detail::OnPort(
      port, [&](auto &d) { return d.Read(into, timeouts); },
      [] {
        return Transfer{TransferStatus::kFailed, 0};
      });
}

// A read that ends once `enough` bytes (1..into.size()) have come, bounded by the timeouts as
// a read of `enough` is, and that takes what more the port holds then, up to all of `into`:
// a small read that leaves the rest of an answer for later reads costs one transfer. A
// device file does it in one transfer, which starts with a single attempt; the other drivers
// take what is there now and then read the rest of `enough` as Read does.
[[nodiscard]] inline Transfer ReadAtLeast(Port &port, std::span<std::byte> into, std::size_t enough,
                                          TimeoutSource timeouts) {
  if (auto *file = std::get_if<DeviceFile>(&port)) {
    return file->ReadAtLeast(into, enough, timeouts);
  }
  const std::size_t wanted = enough < into.size() ? (enough > 0 ? enough : 1) : into.size();
  const Transfer now = Read(port, into, TimeoutSource{});
  if (now.status != TransferStatus::kOk || now.count >= wanted) {
    return now;
  }
  const Transfer rest = Read(port, into.subspan(now.count, wanted - now.count), timeouts);
  if (rest.status != TransferStatus::kOk) {
    // As any transfer: an error after some bytes came succeeds with them.
    return now.count > 0 ? now : rest;
  }
  return {TransferStatus::kOk, now.count + rest.count};
}

[[nodiscard]] inline Transfer Write(Port &port, std::span<const std::byte> from,
                                    TimeoutSource timeouts) {
  return detail::OnPort(
      port, [&](auto &d) { return d.Write(from, timeouts); },
      [] {
        return Transfer{TransferStatus::kFailed, 0};
      });
}

[[nodiscard]] inline DeviceIdReply DeviceId(Port &port, std::span<char> buffer) {
  return detail::OnPort(
      port, [&](auto &d) { return d.DeviceId(buffer); },
      [] {
        return DeviceIdReply{false, 0};
      });
}

[[nodiscard]] inline PortLines Lines(Port &port) {
  return detail::OnPort(
      port, [](auto &d) { return d.Lines(); }, [] { return PortLines{}; });
}

[[nodiscard]] inline bool BytesWaiting(Port &port) {
  return detail::OnPort(
      port, [](auto &d) { return d.BytesWaiting(); }, [] { return false; });
}

// Closes and empties `port` (it holds std::monostate afterwards).
inline void Close(Port &port, std::uint32_t drainMs) {
  detail::OnPort(
      port, [&](auto &d) { d.Close(drainMs); }, [] {});
  port = std::monostate{};
}

inline void Abandon(Port &port) {
  detail::OnPort(
      port, [](auto &d) { d.Abandon(); }, [] {});
  port = std::monostate{};
}

}  // namespace tandril::ports
