// The network_printer driver: a port that is a printer on the network, reached on its raw
// printing port (socket://HOST[:PORT]). The host is resolved and the connection made at
// each open, each within a budget; the channel is that one TCP connection, its transfers
// against the channel's timeouts, writes never raising SIGPIPE; a peer that closes or
// resets fails a transfer as an unplugged printer does. The device ID comes from ?id=, else
// from SNMP (the Port Monitor MIB, else the Host Resources MIB's description), else from
// PJL INFO ID on a connection that has carried nothing yet; the lines from SNMP's
// hrPrinterDetectedErrorState. Close shuts the connection down and drains it, so the
// printer keeps the end of the job. See driver.h for the contract every driver keeps.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "base/device_id.h"
#include "base/port_lines.h"
#include "ports/port_io.h"
#include "ports/target.h"

namespace tandril::ports {

struct Opened;

// Where the SNMP community and the agent's port are set (tandril-registry(5)).
inline constexpr std::string_view kNetworkKey = "Software\\Tandril\\Network";
inline constexpr std::string_view kCommunityValue = "Community";
inline constexpr std::string_view kSnmpPortValue = "SnmpPort";
inline constexpr std::string_view kDefaultCommunity = "public";

class NetworkPrinter {
 public:
  NetworkPrinter();
  NetworkPrinter(NetworkPrinter &&other) noexcept;
  NetworkPrinter &operator=(NetworkPrinter &&other) noexcept;
  NetworkPrinter(const NetworkPrinter &) = delete;
  NetworkPrinter &operator=(const NetworkPrinter &) = delete;
  ~NetworkPrinter();

  [[nodiscard]] static Opened Open(const SocketTarget &target, Access access);

  [[nodiscard]] Transfer Read(std::span<std::byte> into, TimeoutSource timeouts) const;
  [[nodiscard]] Transfer Write(std::span<const std::byte> from, TimeoutSource timeouts) const;
  // Asked once per connection and kept: a second request answers from what the first got.
  [[nodiscard]] DeviceIdReply DeviceId(std::span<char> buffer);
  // At most one SNMP exchange a second; a printer whose agent did not answer has none.
  [[nodiscard]] PortLines Lines() const;
  [[nodiscard]] bool BytesWaiting() const;
  void Close(std::uint32_t drainMs);
  void Abandon();

  // The connected socket, for tests; -1 when it holds none.
  [[nodiscard]] int fd() const { return fd_; }

  struct Peer;

 private:
  int fd_ = -1;
  std::unique_ptr<Peer> peer_;
};

}  // namespace tandril::ports
