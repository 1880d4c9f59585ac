/*
 * Turns control settings to and from text, and moves bytes through a virtual printer. Host bytes
 * enter at Receive, which stores them, lets the PJL interpreter read them and pushes its answers
 * onto the back channel; SetStatus and Appear push unsolicited reports the same way, and Pop takes
 * the bytes out again. Vanish and Appear work as a pair: the first empties the queue, the second
 * starts a new generation. Nothing here locks, so calls on one Device must not overlap.
 */
#include "vprinter/device_model.h"

#include <algorithm>
#include <charconv>
#include <cstring>

#include "base/ascii_text.h"

namespace tandril::vprinter {
namespace {

std::string_view Trim(std::string_view s) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!s.empty() && blank(s.front())) {
    s.remove_prefix(1);
  }
  while (!s.empty() && blank(s.back())) {
    s.remove_suffix(1);
  }
  return s;
}

// Accepts only text that is a number from end to end: "12x", " 12", "+12", an empty string and a
// value too large for T all give nullopt.
template <typename T>
std::optional<T> Number(std::string_view s) {
  T value{};
  const auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (error != std::errc() || end != s.data() + s.size()) {
    return std::nullopt;
  }
  return value;
}

// Splits off the first word of `s` (which is trimmed) and returns it.
std::string_view NextWord(std::string_view &s) {
  s = Trim(s);
  // Without a blank, find_first_of gives npos, which min turns into the full length: the last word
  // is taken whole and `s` ends up empty.
  const std::size_t end = std::min(s.find_first_of(" \t"), s.size());
  const std::string_view word = s.substr(0, end);
  s = Trim(s.substr(end));
  return word;
}

}  // namespace

std::optional<WriteSetting> ParseWriteSetting(std::string_view text) {
  std::string_view rest = text;
  const std::string_view word = NextWord(rest);
  if (word == "pieces" || word == "limit") {
    const bool pieces = word == "pieces";
    const auto count = Number<std::uint32_t>(rest);
    // "limit 0" is valid and stalls at once, but "pieces 0" is refused because each write would
    // then take 0 bytes, which is what zero mode is for.
    if (!count || (pieces && *count == 0)) {
      return std::nullopt;
    }
    return WriteSetting{pieces ? WriteMode::kPieces : WriteMode::kLimit, *count};
  }
  if (!rest.empty()) {
    return std::nullopt;
  }
  if (word == "all") {
    return WriteSetting{WriteMode::kAll, 0};
  }
  if (word == "stall") {
    return WriteSetting{WriteMode::kStall, 0};
  }
  if (word == "fail") {
    return WriteSetting{WriteMode::kFail, 0};
  }
  if (word == "zero") {
    return WriteSetting{WriteMode::kZero, 0};
  }
  return std::nullopt;
}

// ParseWriteSetting reads this text back to the same setting. For limit the number is what is
// left, since Consume lowers it.
std::string FormatWriteSetting(const WriteSetting &setting) {
  switch (setting.mode) {
    case WriteMode::kAll:
      return "all";
    case WriteMode::kPieces:
      return "pieces " + std::to_string(setting.piece);
    case WriteMode::kStall:
      return "stall";
    case WriteMode::kFail:
      return "fail";
    case WriteMode::kZero:
      return "zero";
    case WriteMode::kLimit:
      return "limit " + std::to_string(setting.piece);
  }
  return "all";
}

// Zero and nullopt differ: 0 completes the write with nothing taken, nullopt means it cannot go
// ahead now. Fail gives nullopt too, so ask WriteFails first. With limit 5, an 8-byte write takes
// 5; once Consume has brought the limit to 0, the next gets nullopt.
std::optional<std::size_t> WriteTakes(const WriteSetting &setting, std::size_t n) {
  switch (setting.mode) {
    case WriteMode::kAll:
      return n;
    case WriteMode::kPieces:
      return std::min<std::size_t>(n, setting.piece);
    case WriteMode::kZero:
      return 0;
    case WriteMode::kLimit:
      if (setting.piece == 0) {
        break;
      }
      return std::min<std::size_t>(n, setting.piece);
    case WriteMode::kStall:
    case WriteMode::kFail:
      break;
  }
  return std::nullopt;
}

// Fail and zero count as ready: such a write takes no bytes but finishes at once.
bool WriteReady(const WriteSetting &setting) {
  return setting.mode != WriteMode::kStall &&
         !(setting.mode == WriteMode::kLimit && setting.piece == 0);
}

void Consume(WriteSetting &setting, std::size_t taken) {
  if (setting.mode == WriteMode::kLimit) {
    // The min keeps the unsigned count from wrapping below 0.
    setting.piece -= static_cast<std::uint32_t>(std::min<std::size_t>(taken, setting.piece));
  }
}

std::optional<DeviceIdMode> ParseDeviceIdMode(std::string_view text) {
  text = Trim(text);
  for (const DeviceIdMode mode :
       {DeviceIdMode::kNormal, DeviceIdMode::kFail, DeviceIdMode::kSwapped,
        DeviceIdMode::kUncounted, DeviceIdMode::kRaw}) {
    // Comparing with the formatter's words keeps the spellings in one place; a new mode must also
    // join the list above to be recognised.
    if (text == FormatDeviceIdMode(mode)) {
      return mode;
    }
  }
  return std::nullopt;
}

std::string_view FormatDeviceIdMode(DeviceIdMode mode) {
  switch (mode) {
    case DeviceIdMode::kNormal:
      return "normal";
    case DeviceIdMode::kFail:
      return "fail";
    case DeviceIdMode::kSwapped:
      return "swapped";
    case DeviceIdMode::kUncounted:
      return "uncounted";
    case DeviceIdMode::kRaw:
      return "raw";
  }
  return "normal";
}

std::string DeviceIdReplyBytes(std::string_view id, DeviceIdMode mode, std::size_t callerSize) {
  std::string framed;
  if (mode == DeviceIdMode::kRaw) {
    framed.assign(id);
  } else {
    const std::size_t text = std::min(id.size(), kDeviceIdMax);
    // For a 300-byte ID the length is 302 (bytes 01 2E), swapped 2E 01, and uncounted 300 (01 2C).
    const std::size_t length = (mode == DeviceIdMode::kUncounted) ? text : text + 2;
    const auto high = static_cast<char>((length >> 8) & 0xff);
    const auto low = static_cast<char>(length & 0xff);
    framed.push_back(mode == DeviceIdMode::kSwapped ? low : high);
    framed.push_back(mode == DeviceIdMode::kSwapped ? high : low);
    framed.append(id.substr(0, text));
  }
  // Cut only after framing, so the prefix still tells the full length when the caller's buffer is
  // too short for the text.
  framed.resize(std::min(framed.size(), callerSize));
  return framed;
}

std::optional<PrinterStatus> ParseStatus(std::string_view text) {
  std::string_view rest = text;
  const auto code = Number<std::uint32_t>(NextWord(rest));
  const std::string_view online = NextWord(rest);
  if (!code || *code > 99999) {
    return std::nullopt;
  }
  PrinterStatus status;
  status.code = *code;
  if (online == "TRUE" || online == "1") {
    status.online = true;
  } else if (online == "FALSE" || online == "0") {
    status.online = false;
  } else {
    return std::nullopt;
  }
  // The cast lets bytes from 0x80 up pass where char is signed. A quote would end the
  // DISPLAY="..." string of the PJL answer early.
  const bool printable = std::all_of(rest.begin(), rest.end(), [](char c) {
    return static_cast<unsigned char>(c) >= 0x20 && c != '"' && c != 0x7f;
  });
  if (!printable || rest.size() > 64) {
    return std::nullopt;
  }
  status.display = std::string(rest);
  return status;
}

std::string FormatStatusLine(const PrinterStatus &status) {
  return std::to_string(status.code) + (status.online ? " TRUE " : " FALSE ") + status.display;
}

std::size_t Backchannel::Push(std::string_view bytes) {
  // Drops the bytes already read once they make up half the string. A queue that never runs empty
  // would otherwise keep growing, while erasing on each Pop would move the rest every time.
  if (head_ > 0 && head_ >= bytes_.size() / 2) {
    bytes_.erase(0, head_);
    head_ = 0;
  }
  const std::size_t room = kBackchannelMax - Pending().size();
  const std::size_t n = std::min(room, bytes.size());
  bytes_.append(bytes.substr(0, n));
  return n;
}

std::size_t Backchannel::Pop(std::span<char> dest) {
  const std::string_view pending = Pending();
  const std::size_t n = std::min(pending.size(), dest.size());
  // Copy before Clear below, because `pending` is a view into bytes_.
  std::memcpy(dest.data(), pending.data(), n);
  head_ += n;
  if (head_ == bytes_.size()) {
    Clear();
  }
  return n;
}

std::string_view Backchannel::Pending() const {
  return std::string_view(bytes_).substr(head_);
}

void Backchannel::Clear() {
  bytes_.clear();
  head_ = 0;
}

// The whole ID is searched for MDL before MODEL, so MDL wins even when it comes later.
// "MFG:Tandril;MDL:Virtual Printer;" gives "Virtual Printer"; an empty MDL value ends the search
// as well.
std::string ModelOf(std::string_view deviceId) {
  // Keys are matched whole, in either of the two spellings printers use.
  for (const std::string_view key : {"MDL:", "MODEL:"}) {
    for (std::size_t at = 0; at < deviceId.size();) {
      const std::size_t end = deviceId.find(';', at);
      std::string_view pair = deviceId.substr(at, end == std::string_view::npos ? end : end - at);
      while (!pair.empty() && pair.front() == ' ') {
        pair.remove_prefix(1);
      }
      if (pair.size() >= key.size() && EqualsIgnoringCase(pair.substr(0, key.size()), key)) {
        return std::string(pair.substr(key.size()));
      }
      if (end == std::string_view::npos) {
        break;
      }
      at = end + 1;
    }
  }
  return {};
}

bool Receive(Device &device, std::string_view bytes) {
  // The subtraction relies on `received` never being longer than kReceivedMax.
  const std::size_t keep = std::min(bytes.size(), kReceivedMax - device.received.size());
  device.received.append(bytes.substr(0, keep));
  device.receivedTotal += bytes.size();
  if (!device.pjlEnabled) {
    return false;
  }
  // Looked up on each write because the device ID can change between writes. An ID that names no
  // model leaves the previous one in place.
  if (std::string model = ModelOf(device.deviceId); !model.empty()) {
    device.pjl.facts.model = std::move(model);
  }
  std::string answers;
  // The sink's limit is the room left in the queue, and Put drops an answer that does not fit
  // whole, so the Push below never cuts one in half.
  device.pjl.Feed(std::as_bytes(std::span(bytes.data(), bytes.size())), device.status,
                  AnswerSink{answers, kBackchannelMax - device.backchannel.Pending().size()});
  return device.backchannel.Push(answers) > 0;
}

bool SetStatus(Device &device, const PrinterStatus &status) {
  // Compared before the assignment below, which would make the two equal. The new status is stored
  // even when no report goes out.
  const bool changed = status.code != device.status.code ||
                       status.display != device.status.display ||
                       status.online != device.status.online;
  device.status = status;
  if (!changed || !device.pjlEnabled) {
    return false;
  }
  std::string answers;
  device.pjl.StatusChanged(
      device.status, AnswerSink{answers, kBackchannelMax - device.backchannel.Pending().size()});
  return device.backchannel.Push(answers) > 0;
}

// Received bytes, status and write mode stay. DropPartialInput also leaves print data mode, so the
// next bytes are read as PJL again.
void Vanish(Device &device) {
  device.present = false;
  device.openCount = 0;
  device.backchannel.Clear();
  device.pjl.DropPartialInput();
}

bool Appear(Device &device) {
  device.present = true;
  ++device.generation;
  device.openCount = 0;
  if (!device.pjlEnabled) {
    return false;
  }
  std::string answers;
  // The full ceiling is offered because Vanish has emptied the queue.
  device.pjl.StatusChanged(device.status, AnswerSink{answers, kBackchannelMax});
  return device.backchannel.Push(answers) > 0;
}

}  // namespace tandril::vprinter
