// tandril-vprinter --listen: one of the printers served on a TCP socket as well, as a
// network printer's raw port. A connection is an open handle of the device (a second one
// waits in the backlog; the device file is busy meanwhile); what it carries goes through
// the same device model, PJL responder and control files as the device file's I/O.
//
// The write mode reads as a printer on the network shows it: all takes everything at once;
// pieces K takes at most K bytes a millisecond (a slow trickle); limit K takes K more bytes,
// then stops reading; stall stops reading; zero stops reading; fail closes the connection
// (the printer hangs up mid-job). present 0 resets the connection and stops listening (a
// printer switched off: connections are refused) until present is 1 again.
#pragma once

#include <sys/socket.h>

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/unique_fd.h"
#include "vprinter/vprinter_fs.h"

namespace tandril::vprinter {

struct ListenAddress {
  sockaddr_storage storage{};
  socklen_t length = 0;
};

// "ADDR:PORT": an IPv4 address or a bracketed IPv6 address, port 0..65535 (0: any free).
[[nodiscard]] std::optional<ListenAddress> ParseListenAddress(std::string_view text);

class SocketServer {
 public:
  SocketServer(VPrinterFs &fs, int port, const ListenAddress &address);

  // Binds and listens; false with one line in `error`. Afterwards Bound() is the address
  // (with the port the system chose for port 0).
  [[nodiscard]] bool Listen(std::string &error);
  [[nodiscard]] std::string Bound() const;

  // Serves until Stop(); call from a thread of its own.
  void Run();
  void Stop();

 private:
  bool Reopen();
  void Drop(bool reset);
  void Accept(std::uint64_t generation);
  void TakeFromHost(const VPrinterFs::NetState &state);
  void SendToHost();

  VPrinterFs &fs_;
  int port_;
  ListenAddress address_;
  UniqueFd listener_;
  UniqueFd connection_;
  std::uint64_t generation_ = 0;
  std::string inbox_;  // received from the host, not yet taken by the device
  std::atomic<bool> stopping_{false};
};

}  // namespace tandril::vprinter
