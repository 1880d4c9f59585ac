/*
 * Exchanges bytes and side-channel messages with cupsd over plain descriptors, and builds the
 * texts of a device listing. The calls that use a descriptor first wait in poll, then read or
 * write, and report a timeout or a closed end through their return value. The timeout bounds one
 * wait, so a call that loops can take longer in total. Nothing is kept between calls.
 */
#include "cups/backend_io.h"

#include <poll.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace tandril::cups {
namespace {

// Waits for `events` on fd: 1 ready, 0 timed out, -1 closed or not open.
int WaitFor(int fd, short events, int timeoutMs) {
  // poll ignores a negative descriptor and would just sit out the timeout, so it is answered as
  // closed here.
  if (fd < 0) {
    return -1;
  }
  for (;;) {
    pollfd entry{fd, events, 0};
    const int ready = poll(&entry, 1, timeoutMs);
    // The wait starts again with the full timeout after a signal.
    if (ready < 0 && errno == EINTR) {
      continue;
    }
    if (ready < 0 || (entry.revents & POLLNVAL) != 0) {
      return -1;
    }
    if (ready == 0) {
      return 0;
    }
    // POLLHUP with data still there is read first; without, the read sees the end.
    return (entry.revents & (events | POLLHUP | POLLERR)) != 0 ? 1 : 0;
  }
}

void Quoted(std::string &line, std::string_view text) {
  line += " \"";
  for (const char c : text) {
    if (c == '\\' || c == '"') {
      line += '\\';
    }
    const auto byte = static_cast<unsigned char>(c);
    // The comparison is on the unsigned byte, so UTF-8 bytes from 0x80 up pass unchanged. A
    // newline becomes a space, which keeps the device on one line.
    line += (byte < ' ' && c != '\t') || byte == 0x7f ? ' ' : c;
  }
  line += '"';
}

}  // namespace

const char *GivenDeviceUri(const char *argv0) {
  if (const char *uri = std::getenv("DEVICE_URI"); uri != nullptr) {
    return uri;
  }
  // A colon is what tells a URI from a plain program path.
  return argv0 != nullptr && std::strchr(argv0, ':') != nullptr ? argv0 : nullptr;
}

std::string DeviceReportLine(std::string_view scheme, std::string_view uri,
                             std::string_view makeAndModel, std::string_view info,
                             std::string_view deviceId, std::string_view location) {
  std::string line(scheme);
  line += ' ';
  line += uri;
  Quoted(line, makeAndModel.empty() ? std::string_view("unknown") : makeAndModel);
  Quoted(line, info);
  Quoted(line, deviceId);
  Quoted(line, location);
  line += '\n';
  return line;
}

ChannelWrite WriteWhole(int fd, std::string_view bytes, int timeoutMs) {
  while (!bytes.empty()) {
    const int ready = WaitFor(fd, POLLOUT, timeoutMs);
    if (ready < 0) {
      return ChannelWrite::kClosed;
    }
    // Bytes that went in earlier rounds stay written; the result does not say how many.
    if (ready == 0) {
      return ChannelWrite::kTimedOut;
    }
    const ssize_t n = write(fd, bytes.data(), bytes.size());
    // A non-blocking descriptor can still refuse after poll said ready, so this goes back to
    // waiting.
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
      continue;
    }
    if (n < 0) {
      return ChannelWrite::kClosed;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return ChannelWrite::kDone;
}

SideRead ReadSideRequest(int fd, std::span<char> buffer, int timeoutMs, SideRequest *request) {
  const int ready = WaitFor(fd, POLLIN, timeoutMs);
  if (ready <= 0) {
    return ready == 0 ? SideRead::kNone : SideRead::kClosed;
  }
  ssize_t n = -1;
  do {
    n = read(fd, buffer.data(), buffer.size());
  } while (n < 0 && errno == EINTR);
  if (n < 0 && errno == EAGAIN) {
    return SideRead::kNone;
  }
  // The end, an error, too short to be a message, or a command nobody defined: the stream
  // cannot be trusted any more (libcups gives up on it the same way).
  const auto command = n > 0 ? static_cast<unsigned char>(buffer[0]) : 0;
  // The head size is cast to signed because n may be -1, which an unsigned comparison would take
  // for a huge length.
  if (n < static_cast<ssize_t>(kSideHeadSize) || command < CUPS_SC_CMD_SOFT_RESET ||
      command >= CUPS_SC_CMD_MAX) {
    return SideRead::kClosed;
  }
  // The high byte comes first: bytes 1 and 2 give 258.
  const auto length = static_cast<std::size_t>((static_cast<unsigned char>(buffer[2]) << 8) |
                                               static_cast<unsigned char>(buffer[3]));
  const std::size_t got = static_cast<std::size_t>(n) - kSideHeadSize;
  request->command = static_cast<cups_sc_command_t>(command);
  // The head may announce more than arrived: with 10 announced and 6 read, the request holds 6.
  // The span points into the caller's buffer, so the next read into that buffer overwrites it.
  request->data = buffer.subspan(kSideHeadSize, std::min(length, got));
  return SideRead::kRequest;
}

bool WriteSideAnswer(int fd, cups_sc_command_t command, cups_sc_status_t status,
                     std::span<const char> data, int timeoutMs) {
  // The cap keeps the length within the two bytes the head has for it.
  const std::size_t length = std::min(data.size(), kSideDataMax);
  char head[kSideHeadSize] = {static_cast<char>(command), static_cast<char>(status),
                              static_cast<char>(length >> 8), static_cast<char>(length & 0xff)};
  // Head and data in one write: the reader takes a message whole in one read.
  iovec parts[2] = {{head, sizeof head}, {const_cast<char *>(data.data()), length}};
  for (;;) {
    if (WaitFor(fd, POLLOUT, timeoutMs) != 1) {
      return false;
    }
    const ssize_t n = writev(fd, parts, length > 0 ? 2 : 1);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
      continue;
    }
    // A partly written message counts as failed; sending the rest separately would reach the
    // reader as a message of its own.
    return n == static_cast<ssize_t>(sizeof head + length);
  }
}

}  // namespace tandril::cups
