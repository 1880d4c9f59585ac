// The network_printer driver's open, close, device ID and lines (its transfers:
// network_printer_io.cpp).
#include "ports/drivers/network_printer.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

#include "drivers/network_peer.h"
#include "net/socket_close.h"
#include "net/socket_connect.h"
#include "net/socket_io.h"
#include "ports/driver.h"
#include "ports/network_agent.h"
#include "ports/printer_query.h"
#include "time/deadline.h"

namespace tandril::ports {
namespace {

constexpr std::uint32_t kLinesMaxAgeMs = 1000;
// Spent separately on sending and on the answer, so one question may take about twice this.
constexpr std::uint32_t kPjlBudgetMs = 2000;
constexpr std::uint32_t kPjlGapMs = 50;
// Checked before each receive, so the text can overshoot: 1023 bytes held plus a full 256-byte
// chunk makes 1279.
constexpr std::size_t kPjlAnswerMax = 1024;
constexpr std::string_view kPjlInfoId = "\x1b%-12345X@PJL INFO ID\r\n\x1b%-12345X";

Opened Refused(Reason reason, std::string text) {
  return {Outcome{reason, 0, std::move(text)}, std::monostate{}};
}

Reason ForResolve(net::ResolveStatus status) {
  switch (status) {
    case net::ResolveStatus::kNotFound:
      return Reason::kNoDevice;  // no such printer: the port is empty
    case net::ResolveStatus::kNoAnswer:
      return Reason::kTimedOut;
    default:
      return Reason::kFailed;
  }
}

Reason ForConnect(net::ConnectStatus status) {
  switch (status) {
    case net::ConnectStatus::kRefused:
    case net::ConnectStatus::kUnreachable:
      return Reason::kUnreachable;
    case net::ConnectStatus::kNoAnswer:
      return Reason::kTimedOut;
    default:
      return Reason::kFailed;
  }
}

// Asks @PJL INFO ID on the connection and reads the answer within the budget.
std::string AskPjlId(int fd) {
  const auto request = std::as_bytes(std::span(kPjlInfoId.data(), kPjlInfoId.size()));
  const net::SocketIo sent = net::SendWithin(fd, request, {kPjlBudgetMs, 0});
  // After a partial send there is no complete question to answer, so the wait for a reply is
  // skipped.
  if (sent.status != net::SocketIoStatus::kOk || sent.count != request.size()) {
    return {};
  }
  const posix::Deadline deadline = posix::DeadlineAfter(kPjlBudgetMs);
  std::string answer;
  std::array<std::byte, 256> chunk;
  while (answer.size() < kPjlAnswerMax && !posix::Expired(deadline)) {
    // Each receive gets only what is left of the budget, in whole milliseconds rounded down, so
    // several small chunks cannot each claim the full time.
    const std::uint64_t leftMs = posix::RemainingNs(deadline) / 1'000'000;
    const net::SocketIo got = net::ReceiveWithin(fd, chunk, {leftMs, kPjlGapMs});
    if (got.status != net::SocketIoStatus::kOk) {
      break;
    }
    answer.append(reinterpret_cast<const char *>(chunk.data()), got.count);
    // The whole text so far is parsed again after each chunk, because an answer may arrive split;
    // the first non-empty ID ends the wait early.
    if (std::string id = snmp::DeviceIdFromPjlInfoId(answer); !id.empty()) {
      return id;
    }
  }
  return {};
}

}  // namespace

NetworkPrinter::NetworkPrinter() = default;
NetworkPrinter::NetworkPrinter(NetworkPrinter &&other) noexcept
    : fd_(other.fd_), peer_(std::move(other.peer_)) {
  // Leaves the source without a descriptor, so its destructor cannot close the socket that now
  // belongs to this object.
  other.fd_ = -1;
}

NetworkPrinter &NetworkPrinter::operator=(NetworkPrinter &&other) noexcept {
  if (this != &other) {
    Abandon();
    fd_ = other.fd_;
    peer_ = std::move(other.peer_);
    other.fd_ = -1;
  }
  return *this;
}

NetworkPrinter::~NetworkPrinter() {
  Abandon();
}

Opened NetworkPrinter::Open(const SocketTarget &target, Access) {
  const net::Resolved resolved = net::ResolveTarget(target);
  if (resolved.status != net::ResolveStatus::kOk) {
    return Refused(ForResolve(resolved.status), net::ResolveFailureText(target, resolved));
  }
  net::Connected connected = net::ConnectWithin(resolved.addresses);
  if (connected.status != net::ConnectStatus::kOk) {
    Opened refused =
        Refused(ForConnect(connected.status), net::ConnectFailureText(target, connected));
    // Refused stores error 0; the connect error is added here so callers get it beside the network
    // text.
    refused.outcome.error = connected.err;
    return refused;
  }
  NetworkPrinter printer;
  printer.peer_ = std::make_unique<Peer>();
  Peer &peer = *printer.peer_;
  peer.givenId = target.deviceId;
  peer.agent.address = net::AddressText(connected.address);
  ReadSnmpSettings(peer.agent);  // at each open
  // Port 0 means there is no agent to ask: marking it silent from the start makes both DeviceId
  // and Lines skip SNMP.
  peer.agentSilent = peer.agent.port == 0;
  printer.fd_ = connected.fd.release();
  return {Outcome{}, std::move(printer)};
}

// The ID is looked up once per connection, and an empty result is remembered too, so later calls
// never ask again. The order is the configured ID, then SNMP, then PJL. The lock is held during
// the questions, so a concurrent Lines call waits for them to end.
DeviceIdReply NetworkPrinter::DeviceId(std::span<char> buffer) {
  if (fd_ < 0 || !peer_) {
    return {false, 0};
  }
  Peer &peer = *peer_;
  const std::lock_guard<std::mutex> guard(peer.lock);
  if (!peer.idAsked) {
    peer.idAsked = true;
    if (!peer.givenId.empty()) {
      peer.id = peer.givenId;
    } else {
      if (!peer.agentSilent) {
        const snmp::PrinterQuery query = snmp::AskPrinter(peer.agent);
        peer.agentSilent = query.status != snmp::Status::kOk;
        peer.id = snmp::NetworkDeviceId(query.answers);
      }
      // PJL is the last resort because it travels on the print connection itself. The flag is set
      // before sending, as even a partial question puts bytes on that connection.
      if (peer.id.empty() && !peer.carried.load(std::memory_order_relaxed)) {
        peer.carried.store(true, std::memory_order_relaxed);
        peer.id = AskPjlId(fd_);
      }
    }
  }
  if (peer.id.empty()) {
    return {false, 0};
  }
  // A short buffer cuts the ID and still reports success: a 100-byte ID in a 40-byte buffer
  // returns 40.
  const std::size_t n = std::min(buffer.size(), peer.id.size());
  std::copy_n(peer.id.data(), n, buffer.data());
  return {true, static_cast<std::uint32_t>(n)};
}

PortLines NetworkPrinter::Lines() const {
  if (fd_ < 0 || !peer_) {
    return {};
  }
  Peer &peer = *peer_;
  const std::lock_guard<std::mutex> guard(peer.lock);
  const std::uint64_t now = posix::MonotonicNowNs();
  // Reuses a recent result, including an unavailable one. Lines stamped at 5000 ms are returned
  // through 5999 ms, and a call at 6000 ms asks again.
  if (peer.linesAt != 0 && now - peer.linesAt < std::uint64_t{kLinesMaxAgeMs} * 1'000'000) {
    return peer.lines;
  }
  PortLines lines;
  if (!peer.agentSilent) {
    // Works on a copy, so the shorter timeout and the lack of retries do not carry over to the
    // agent settings DeviceId uses.
    snmp::Agent agent = peer.agent;
    agent.timeoutMs = Peer::kLinesTimeoutMs;
    agent.retries = 0;
    const snmp::PrinterQuery query = snmp::AskPrinter(agent);
    // An agent that answers without an error state leaves the lines at their defaults but is not
    // marked silent, so it is asked again once the cached result is too old.
    if (query.status == snmp::Status::kOk && query.answers.errorState) {
      const snmp::ErrorLines e = snmp::DecodeErrorState(*query.answers.errorState);
      lines.available = true;
      lines.paperOut = e.paperOut;
      lines.offline = e.offline;
      lines.error = e.error;
    } else if (query.status != snmp::Status::kOk) {
      // An agent that does not answer is not asked again on this connection.
      peer.agentSilent = true;
    }
  }
  peer.lines = lines;
  // The stamp is the time before the query, so a query that takes 300 ms leaves about 700 ms of
  // reuse.
  peer.linesAt = now;
  return lines;
}

bool NetworkPrinter::BytesWaiting() const {
  if (fd_ < 0) {
    return false;
  }
  pollfd entry{fd_, POLLIN, 0};
  return poll(&entry, 1, 0) != 0;
}

void NetworkPrinter::Close(std::uint32_t drainMs) {
  if (fd_ >= 0) {
    net::CloseDrained(fd_, drainMs);
    // CloseDrained has dealt with the descriptor; clearing it keeps the destructor's Abandon from
    // closing the same number again.
    fd_ = -1;
  }
  peer_.reset();
}

// Closes without the drain that Close performs. It can run repeatedly, since the descriptor is
// cleared, and afterwards DeviceId and Lines return at their first check.
void NetworkPrinter::Abandon() {
  if (fd_ >= 0) {
    close(fd_);  // only this process's reference: a parent's connection goes on
    fd_ = -1;
  }
  peer_.reset();
}

}  // namespace tandril::ports
