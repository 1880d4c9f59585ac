// What cupsd hands a backend, spoken directly: the device URI, the back channel (fd 3), the
// side channel (fd 4) and the device lines a listing prints. These are the few calls of the
// CUPS backend API the backend needs; linking the whole client library for them would load
// its TLS, Kerberos, DNS-SD and D-Bus code into every job. The constants come from the CUPS
// headers, so they are the peer's own.
#pragma once

#include <cups/sidechannel.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace tandril::cups {

// cupsd opens the back channel on this descriptor (CUPS_BC_FD in <cups/cups.h>).
constexpr int kBackChannelFd = 3;
constexpr int kSideChannelFd = CUPS_SC_FD;

// A side-channel message is a 4-byte head (command, status, a 16-bit big-endian data
// length) and its data, written whole in one write and read whole in one read.
constexpr std::size_t kSideHeadSize = 4;
constexpr std::size_t kSideDataMax = 65535;
constexpr std::size_t kSideMessageMax = kSideHeadSize + kSideDataMax;

// The queue's device URI: DEVICE_URI, else argv[0] when it is a URI (cupsd passes it both
// ways); null when there is none.
[[nodiscard]] const char *GivenDeviceUri(const char *argv0);

// One device line of a backend's listing: `scheme uri "make and model" "info" "device id"
// "location"`, each text quoted with `\` before `"` and `\`, and control characters (but
// tab) shown as spaces; an empty make and model is "unknown". Ends with a newline.
[[nodiscard]] std::string DeviceReportLine(std::string_view scheme, std::string_view uri,
                                           std::string_view makeAndModel, std::string_view info,
                                           std::string_view deviceId, std::string_view location);

enum class ChannelWrite {
  kDone,      // every byte went
  kTimedOut,  // the reader took nothing within the timeout
  kClosed,    // no reader (EPIPE), or no such descriptor
};

// Writes all of `bytes` to `fd`, waiting at most timeoutMs for room before each write.
[[nodiscard]] ChannelWrite WriteWhole(int fd, std::string_view bytes, int timeoutMs);

struct SideRequest {
  cups_sc_command_t command = CUPS_SC_CMD_NONE;
  std::span<const char> data;  // within the buffer given to ReadSideRequest
};

enum class SideRead {
  kRequest,  // *request holds one
  kNone,     // nothing came within the timeout
  kClosed,   // the other end is gone, the descriptor is not open, or it sent garbage (a
             // message too short, or a command outside CUPS_SC_CMD_SOFT_RESET..MAX)
};

// Reads one message from `fd`, waiting at most timeoutMs. `buffer` holds the message while
// the request is used (kSideMessageMax bytes take any message whole).
[[nodiscard]] SideRead ReadSideRequest(int fd, std::span<char> buffer, int timeoutMs,
                                       SideRequest *request);

// Writes one answer (at most kSideDataMax bytes of data, the rest cut off) to `fd`, waiting
// at most timeoutMs for room. False when it could not be written.
bool WriteSideAnswer(int fd, cups_sc_command_t command, cups_sc_status_t status,
                     std::span<const char> data, int timeoutMs);

}  // namespace tandril::cups
