/*
 * Carries one printer's raw bytes between a TCP connection and the shared device model, in one
 * loop that holds at most one connection. Each turn of Run takes a snapshot of the device, applies
 * it to the listener and the connection, polls, then moves data. Host bytes pass through inbox_ to
 * NetWrite; back-channel bytes go from NetPeek to the socket and leave the device only once sent.
 * generation_ ties the connection to the device it opened, and Listen records the port really
 * bound so that Reopen takes the same one again.
 */
#include "vprinter/socket_server.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <string.h>
#include <unistd.h>

#include <array>
#include <thread>

namespace tandril::vprinter {
namespace {

// 65536 bytes: the size of the receive buffer and the cap handed to WriteTakes. The recv call
// relies on the room never exceeding it.
constexpr std::size_t kChunk = 64 << 10;
constexpr auto kTrickleStep = std::chrono::milliseconds(1);
// How long a wait lasts at most when nothing wakes it (a stop, a missed wake-up).
constexpr int kIdlePollMs = 200;

// The five-digit cap keeps the 32-bit sum from overflowing: 99999 still fits and then fails the
// range check. Signs, spaces and an empty text are refused, and `port` is written only on success.
bool ParsePort(std::string_view text, std::uint16_t &port) {
  if (text.empty() || text.size() > 5) {
    return false;
  }
  std::uint32_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') {
      return false;
    }
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
  }
  if (value > 65535) {
    return false;
  }
  port = static_cast<std::uint16_t>(value);
  return true;
}

}  // namespace

std::optional<ListenAddress> ParseListenAddress(std::string_view text) {
  ListenAddress out;
  std::string host;
  std::string_view portText;
  if (!text.empty() && text.front() == '[') {
    const std::size_t close = text.find("]:");
    if (close == std::string_view::npos) {
      return std::nullopt;
    }
    host = std::string(text.substr(1, close - 1));
    portText = text.substr(close + 2);
  } else {
    const std::size_t colon = text.rfind(':');
    if (colon == std::string_view::npos) {
      return std::nullopt;
    }
    host = std::string(text.substr(0, colon));
    portText = text.substr(colon + 1);
  }
  std::uint16_t port = 0;
  if (!ParsePort(portText, port)) {
    return std::nullopt;
  }
  // Both pointers view the same zeroed storage, so fields not set below stay zero. The host must
  // be numeric: inet_pton resolves no names, and an empty host fails both attempts.
  auto *v4 = reinterpret_cast<sockaddr_in *>(&out.storage);
  auto *v6 = reinterpret_cast<sockaddr_in6 *>(&out.storage);
  if (inet_pton(AF_INET, host.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(port);
    out.length = sizeof *v4;
  } else if (inet_pton(AF_INET6, host.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(port);
    out.length = sizeof *v6;
  } else {
    return std::nullopt;
  }
  return out;
}

SocketServer::SocketServer(VPrinterFs &fs, int port, const ListenAddress &address)
    : fs_(fs), port_(port), address_(address) {}

bool SocketServer::Listen(std::string &error) {
  if (!Reopen()) {
    error = std::string("cannot listen on ") + Bound() + ": " + strerror(errno);
    return false;
  }
  // From now on the same port again, whenever the printer comes back on.
  socklen_t size = sizeof address_.storage;
  getsockname(listener_.get(), reinterpret_cast<sockaddr *>(&address_.storage), &size);
  return true;
}

bool SocketServer::Reopen() {
  const int family = reinterpret_cast<const sockaddr *>(&address_.storage)->sa_family;
  // Non-blocking, because a connection that poll reported can be gone by the time accept4 runs,
  // and the loop must not hang there.
  UniqueFd fd(socket(family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd.valid()) {
    return false;
  }
  const int on = 1;
  // Without this, binding the same port again could fail while connections of the earlier listener
  // are still in TIME_WAIT.
  setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (bind(fd.get(), reinterpret_cast<const sockaddr *>(&address_.storage), address_.length) != 0 ||
      listen(fd.get(), 4) != 0) {
    return false;
  }
  listener_ = std::move(fd);
  return true;
}

std::string SocketServer::Bound() const {
  char text[INET6_ADDRSTRLEN] = {};
  const auto *any = reinterpret_cast<const sockaddr *>(&address_.storage);
  if (any->sa_family == AF_INET6) {
    const auto *v6 = reinterpret_cast<const sockaddr_in6 *>(any);
    inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
    return "[" + std::string(text) + "]:" + std::to_string(ntohs(v6->sin6_port));
  }
  const auto *v4 = reinterpret_cast<const sockaddr_in *>(any);
  inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
  return std::string(text) + ":" + std::to_string(ntohs(v4->sin_port));
}

void SocketServer::Drop(bool reset) {
  if (!connection_.valid()) {
    return;
  }
  if (reset) {
    // Lingering for zero seconds makes the close send a reset and discard unsent bytes, so the
    // host sees an error and not an orderly end.
    const linger hard{1, 0};
    setsockopt(connection_.get(), SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
  }
  // The device is free before the host learns of the close: a host that connects again as
  // soon as it sees the close finds the printer free, never still held by the old connection.
  fs_.NetClose(port_, generation_);
  connection_.reset();
  // Bytes the device had not taken belong to the old connection and must not lead the next host's
  // job.
  inbox_.clear();
}

void SocketServer::Accept(std::uint64_t generation) {
  UniqueFd fd(accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
  if (!fd.valid()) {
    return;
  }
  if (!fs_.NetOpen(port_, generation)) {
    // The device file holds the printer: this connection is turned away.
    return;
  }
  connection_ = std::move(fd);
  generation_ = generation;
}

void SocketServer::TakeFromHost(const VPrinterFs::NetState &state) {
  if (inbox_.empty()) {
    // Receiving no more than the device has room for leaves the rest in the socket buffer, so a
    // stalled printer holds the host back through TCP flow control.
    const std::optional<std::size_t> room = WriteTakes(state.write, kChunk);
    if (!room || *room == 0) {
      return;
    }
    std::array<char, kChunk> buffer;
    const ssize_t got = recv(connection_.get(), buffer.data(), *room, MSG_DONTWAIT);
    if (got == 0) {
      Drop(false);  // the host closed: it has sent everything
      return;
    }
    if (got < 0) {
      if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
        Drop(false);
      }
      return;
    }
    inbox_.assign(buffer.data(), static_cast<std::size_t>(got));
  }
  // The device may have changed since `state` was read, so NetWrite decides again. What it leaves
  // stays in inbox_ and is offered again before anything new is received.
  const std::optional<std::size_t> taken = fs_.NetWrite(port_, generation_, inbox_);
  if (!taken) {
    Drop(true);
    return;
  }
  inbox_.erase(0, *taken);
  if (state.write.mode == WriteMode::kPieces) {
    std::this_thread::sleep_for(kTrickleStep);
  }
}

void SocketServer::SendToHost() {
  std::array<char, 4096> buffer;
  const std::size_t n = fs_.NetPeek(port_, buffer);
  if (n == 0) {
    return;
  }
  const ssize_t sent = send(connection_.get(), buffer.data(), n, MSG_DONTWAIT | MSG_NOSIGNAL);
  if (sent > 0) {
    // After a partial send the unsent rest stays in the back channel and is peeked again later.
    fs_.NetDrop(port_, static_cast<std::size_t>(sent));
  } else if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
    Drop(false);
  }
}

void SocketServer::Run() {
  while (!stopping_.load()) {
    const VPrinterFs::NetState state = fs_.NetLook(port_);
    if (!state.present) {
      Drop(true);         // the cable is pulled: the connection is reset
      listener_.reset();  // and, switched off, nothing answers
    } else if (!listener_.valid() && !Reopen()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(kIdlePollMs));
      continue;
    }
    if (connection_.valid() && state.generation != generation_) {
      Drop(true);
    }
    if (connection_.valid() && WriteFails(state.write)) {
      Drop(false);  // the printer hangs up in the middle of the job
    }
    std::array<pollfd, 2> watch{};
    nfds_t count = 0;
    // poll ignores a negative descriptor, so without an eventfd this entry stays silent and the
    // timeout alone brings the loop round.
    watch[count++] = pollfd{fs_.NetWakeFd(), POLLIN, 0};
    const bool connected = connection_.valid();
    if (connected) {
      short events = 0;
      const auto room = WriteTakes(state.write, kChunk);
      if ((room && *room > 0) || !inbox_.empty()) {
        events |= POLLIN;
      }
      if (state.backchannel) {
        // Asked for only while bytes wait: an idle socket is normally writable, and poll would
        // return at once every turn.
        events |= POLLOUT;
      }
      // A peer that hangs up shows even with no events asked for.
      watch[count++] = pollfd{connection_.get(), events, 0};
    } else if (listener_.valid()) {
      watch[count++] = pollfd{listener_.get(), POLLIN, 0};
    }
    const bool inboxWaits = connected && !inbox_.empty();
    const int ready = poll(watch.data(), count, inboxWaits ? 1 : kIdlePollMs);
    if (ready < 0) {
      continue;
    }
    if ((watch[0].revents & POLLIN) != 0) {
      // Drained before the next NetLook, so a change that comes after the drain makes the
      // descriptor readable again and is not missed.
      fs_.NetWoken();
    }
    if (count < 2) {
      continue;
    }
    const short revents = watch[1].revents;
    if (!connected) {
      if ((revents & POLLIN) != 0) {
        Accept(state.generation);
      }
      continue;
    }
    // poll reports these two unasked, so keeping the connection with no room to read would spin
    // the loop. With room, TakeFromHost reads what is left and meets the end itself.
    if ((revents & (POLLERR | POLLHUP)) != 0 && inbox_.empty()) {
      const auto room = WriteTakes(state.write, kChunk);
      if (!room || *room == 0) {
        Drop(false);  // reset by the host while the printer takes nothing: nothing to read
        continue;
      }
    }
    if ((revents & POLLOUT) != 0) {
      SendToHost();
    }
    // Checked again because SendToHost may have dropped the connection.
    if (connection_.valid() && ((revents & (POLLIN | POLLHUP | POLLERR)) != 0 || inboxWaits)) {
      TakeFromHost(state);
    }
  }
  Drop(false);
}

void SocketServer::Stop() {
  // Nothing is woken here: Run sees the flag once its current wait ends, after about kIdlePollMs
  // at the latest when idle.
  stopping_.store(true);
}

}  // namespace tandril::vprinter
