// One virtual printer: what it answers, how it takes writes, what it has received and what
// it has to say. Plain state and pure rules; the file system applies them under its lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "vprinter/pjl_responder.h"

namespace tandril::vprinter {

inline constexpr int kPortCount = 3;
// The longest device ID: its 2-byte length prefix then counts at most 1023, the most the
// kernel's USB printer class driver passes on.
inline constexpr std::size_t kDeviceIdMax = 1021;
// Everything written is kept for inspection up to this many bytes; later bytes are counted
// (received_total) and still read by the PJL interpreter, but not kept.
inline constexpr std::size_t kReceivedMax = 64u << 20;
// What waits on the back channel, answers included; more is refused (or dropped).
inline constexpr std::size_t kBackchannelMax = 1u << 20;

enum class WriteMode {
  kAll,     // takes every byte at once
  kPieces,  // takes at most `piece` bytes per write, at once
  kStall,   // takes nothing: non-blocking writes get EAGAIN, blocking ones wait
  kFail,    // fails every write with EIO
  kZero,    // returns 0 at once
  kLimit,   // takes `piece` more bytes in all (as many as fit per write), then stalls
};

struct WriteSetting {
  WriteMode mode = WriteMode::kAll;
  std::uint32_t piece = 0;  // kPieces: per write, >= 1; kLimit: bytes still taken
};

// "all", "pieces K" (K >= 1), "limit K" (K >= 0), "stall", "fail", "zero"; surrounding
// white space ignored.
[[nodiscard]] std::optional<WriteSetting> ParseWriteSetting(std::string_view text);
[[nodiscard]] std::string FormatWriteSetting(const WriteSetting &setting);

// How many bytes of an n-byte write the device takes now; nullopt: none now (stall).
// Fail is reported separately (WriteFails).
[[nodiscard]] std::optional<std::size_t> WriteTakes(const WriteSetting &setting, std::size_t n);
[[nodiscard]] inline bool WriteFails(const WriteSetting &s) {
  return s.mode == WriteMode::kFail;
}
// Whether a write would not wait now (what poll reports as writable).
[[nodiscard]] bool WriteReady(const WriteSetting &setting);
// After a write took `taken` bytes: what the setting takes from then on.
void Consume(WriteSetting &setting, std::size_t taken);

enum class DeviceIdMode {
  kNormal,     // big-endian length counting its own two bytes, then the text
  kFail,       // the request fails (ENOTTY), as on a port whose driver has no such request
  kSwapped,    // the length little-endian, as some printers send it
  kUncounted,  // the length leaves out its own two bytes, as some printers send it
  kRaw,        // the device_id bytes as they are: the test supplies its own framing
};

[[nodiscard]] std::optional<DeviceIdMode> ParseDeviceIdMode(std::string_view text);
[[nodiscard]] std::string_view FormatDeviceIdMode(DeviceIdMode mode);

// The bytes the device-ID request copies to a caller's buffer of `callerSize` bytes: the
// framed reply cut to that size, no terminator added.
[[nodiscard]] std::string DeviceIdReplyBytes(std::string_view id, DeviceIdMode mode,
                                             std::size_t callerSize);

// "CODE ONLINE DISPLAY", for example "10001 TRUE READY" or "40021 FALSE CLOSE COVER".
// ONLINE is TRUE/FALSE (or 1/0); DISPLAY may not hold quotes or control characters.
[[nodiscard]] std::optional<PrinterStatus> ParseStatus(std::string_view text);
[[nodiscard]] std::string FormatStatusLine(const PrinterStatus &status);

// The bytes the device holds for the host to read: a queue with a fixed ceiling.
class Backchannel {
 public:
  // Appends what fits below kBackchannelMax; returns how many bytes went in.
  std::size_t Push(std::string_view bytes);
  // Moves up to dest.size() bytes out; returns how many.
  std::size_t Pop(std::span<char> dest);
  [[nodiscard]] std::string_view Pending() const;
  [[nodiscard]] bool empty() const { return Pending().empty(); }
  void Clear();

 private:
  std::string bytes_;
  std::size_t head_ = 0;
};

struct Device {
  bool present = true;
  std::uint64_t generation = 1;  // a new one each time the device appears
  int openCount = 0;             // handles open on this generation (0 or 1)
  std::uint64_t busyOpens = 0;   // the next opens to refuse as busy, whoever makes them
  std::string deviceId;
  DeviceIdMode deviceIdMode = DeviceIdMode::kNormal;
  WriteSetting write;
  std::string received;
  std::uint64_t receivedTotal = 0;
  Backchannel backchannel;
  bool pjlEnabled = true;
  PjlResponder pjl;
  PrinterStatus status;
};

// The model a device ID names (MDL or MODEL), as INFO ID answers it; empty when it names none.
[[nodiscard]] std::string ModelOf(std::string_view deviceId);

// Takes `bytes` as written by the host: keeps them (up to kReceivedMax), lets the PJL
// interpreter read them and queues its answers. True when something was queued.
bool Receive(Device &device, std::string_view bytes);

// Replaces the status; queues the unsolicited report if asked for and it changed.
bool SetStatus(Device &device, const PrinterStatus &status);

// The device goes away, as a printer whose cable is pulled: handles of this generation are
// dead and the bytes queued for them are lost; the printer keeps its PJL settings.
void Vanish(Device &device);
// The device comes back as a new generation and, when the host asked for device reports,
// queues one (the printer is reachable again). True when something was queued.
bool Appear(Device &device);

}  // namespace tandril::vprinter
