/*
 * Maps the text of a printer's control files to the state of one Device and back. CtlContent
 * renders a file from the device, CtlWrite parses a written text and applies it, and CtlTruncate
 * handles the emptying that precedes a write opened with O_TRUNC. Text that does not parse is
 * refused with an errno value before the device is touched. The effect returned by a write also
 * tells the caller how many bytes were taken and whether the device changed in a way it must act
 * on.
 */
#include "vprinter/ctl_files.h"

#include <cerrno>
#include <charconv>
#include <cstdint>

namespace tandril::vprinter {
namespace {

// Only trailing blanks and line ends are dropped, so the "1\n" that echo writes is accepted, while
// " 1" and "10" are refused.
std::optional<bool> ParseSwitch(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ' || text.back() == '\r')) {
    text.remove_suffix(1);
  }
  if (text == "1") {
    return true;
  }
  if (text == "0") {
    return false;
  }
  return std::nullopt;
}

// Parsing and formatting both go through this table, so a new entry here is understood and printed
// alike.
constexpr struct {
  std::string_view word;
  std::uint32_t bit;
} kRefusable[] = {{"PAGECOUNT", kRefusePageCount}, {"ID", kRefuseId}, {"CONFIG", kRefuseConfig}};

// "ID CONFIG\n" gives kRefuseId | kRefuseConfig. Empty text gives 0, a repeated word changes
// nothing, and case matters.
std::optional<std::uint32_t> ParseRefused(std::string_view text) {
  std::uint32_t bits = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] == ' ' || text[i] == '\n' || text[i] == '\r' || text[i] == '\t') {
      ++i;
      continue;
    }
    const std::size_t start = i;
    while (i < text.size() && text[i] != ' ' && text[i] != '\n' && text[i] != '\r' &&
           text[i] != '\t') {
      ++i;
    }
    const std::string_view word = text.substr(start, i - start);
    bool known = false;
    for (const auto &entry : kRefusable) {
      if (word == entry.word) {
        bits |= entry.bit;
        known = true;
      }
    }
    // One unknown word refuses the whole text, so a misspelling never applies half a list.
    if (!known) {
      return std::nullopt;
    }
  }
  return bits;
}

// Words come out in table order, not in the order written. With no bits set the text is a lone
// newline, which ParseRefused reads back as 0.
std::string FormatRefused(std::uint32_t bits) {
  std::string text;
  for (const auto &entry : kRefusable) {
    if ((bits & entry.bit) != 0) {
      text += text.empty() ? "" : " ";
      text += entry.word;
    }
  }
  return text + "\n";
}

std::optional<std::uint64_t> ParseCount(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ' || text.back() == '\r')) {
    text.remove_suffix(1);
  }
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops at the first character that is no digit, so the end is checked too: "12\n"
  // gives 12, but "12x" is refused. A sign, a leading space or a value beyond 64 bits is refused
  // as well.
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
    return std::nullopt;
  }
  return value;
}

}  // namespace

std::string_view CtlFileName(CtlFile file) {
  switch (file) {
    case CtlFile::kDeviceId:
      return "device_id";
    case CtlFile::kDeviceIdMode:
      return "device_id_mode";
    case CtlFile::kPresent:
      return "present";
    case CtlFile::kWriteMode:
      return "write_mode";
    case CtlFile::kReceived:
      return "received";
    case CtlFile::kReceivedTotal:
      return "received_total";
    case CtlFile::kBackchannel:
      return "backchannel";
    case CtlFile::kPjl:
      return "pjl";
    case CtlFile::kStatus:
      return "status";
    case CtlFile::kOpen:
      return "open";
    case CtlFile::kPageCount:
      return "pagecount";
    case CtlFile::kPjlRefuse:
      return "pjl_refuse";
    case CtlFile::kBusyOpens:
      return "busy_opens";
  }
  // Reached only by a value outside the enumerators; with no default above, compilers can warn
  // when a new one lacks its case.
  return "";
}

std::optional<CtlFile> CtlFileByName(std::string_view name) {
  // Searches the names CtlFileName gives, so each name is spelled once; a file absent from
  // kCtlFiles is not found.
  for (const CtlFile file : kCtlFiles) {
    if (CtlFileName(file) == name) {
      return file;
    }
  }
  return std::nullopt;
}

// CtlWrite and CtlTruncate refuse the same two files with EACCES; keep the three in step.
bool CtlWritable(CtlFile file) {
  return file != CtlFile::kReceivedTotal && file != CtlFile::kOpen;
}

// The view points either into the device or into scratch, so use it before the device changes or
// scratch is reused or destroyed.
std::string_view CtlContent(const Device &device, CtlFile file, std::string &scratch) {
  switch (file) {
    case CtlFile::kDeviceId:
      // Given as stored, with no newline added, unlike the values formatted into scratch.
      return device.deviceId;
    case CtlFile::kDeviceIdMode:
      scratch = std::string(FormatDeviceIdMode(device.deviceIdMode)) + "\n";
      break;
    case CtlFile::kPresent:
      scratch = device.present ? "1\n" : "0\n";
      break;
    case CtlFile::kWriteMode:
      scratch = FormatWriteSetting(device.write) + "\n";
      break;
    case CtlFile::kReceived:
      return device.received;
    case CtlFile::kReceivedTotal:
      scratch = std::to_string(device.receivedTotal) + "\n";
      break;
    case CtlFile::kBackchannel:
      return device.backchannel.Pending();
    case CtlFile::kPjl:
      scratch = device.pjlEnabled ? "1\n" : "0\n";
      break;
    case CtlFile::kStatus:
      scratch = FormatStatusLine(device.status) + "\n";
      break;
    case CtlFile::kOpen:
      // An absent device shows 0, whatever openCount still holds.
      scratch = std::to_string(device.present ? device.openCount : 0) + "\n";
      break;
    case CtlFile::kPageCount:
      scratch = std::to_string(device.pjl.pages()) + "\n";
      break;
    case CtlFile::kPjlRefuse:
      scratch = FormatRefused(device.pjl.facts.refused);
      break;
    case CtlFile::kBusyOpens:
      scratch = std::to_string(device.busyOpens) + "\n";
      break;
  }
  return scratch;
}

// The offset counts for the device ID alone. The other files treat each call's data as a complete
// value, so a value split over two writes would be parsed as two.
CtlEffect CtlWrite(Device &device, CtlFile file, std::uint64_t offset, std::string_view data) {
  CtlEffect effect;
  effect.taken = data.size();
  switch (file) {
    case CtlFile::kDeviceId:
      // The offset is tested first so that the subtraction cannot go below zero; adding offset and
      // size instead could wrap around for a huge offset.
      if (offset > kDeviceIdMax || data.size() > kDeviceIdMax - offset) {
        return {EFBIG, 0, false};
      }
      // Drops what lay from the offset on, or pads with zero bytes up to it. With "ABCDEF" stored,
      // writing "xy" at 2 leaves "ABxy".
      device.deviceId.resize(offset);
      device.deviceId.append(data);
      break;
    case CtlFile::kDeviceIdMode: {
      const auto mode = ParseDeviceIdMode(data);
      if (!mode) {
        return {EINVAL, 0, false};
      }
      device.deviceIdMode = *mode;
      break;
    }
    case CtlFile::kPresent: {
      const auto present = ParseSwitch(data);
      if (!present) {
        return {EINVAL, 0, false};
      }
      // Writing the state the device already has does nothing, so Appear and Vanish run only on a
      // real change.
      if (*present != device.present) {
        if (*present) {
          static_cast<void>(Appear(device));
        } else {
          Vanish(device);
        }
        effect.deviceChanged = true;
      }
      break;
    }
    case CtlFile::kWriteMode: {
      const auto setting = ParseWriteSetting(data);
      if (!setting) {
        return {EINVAL, 0, false};
      }
      device.write = *setting;
      effect.deviceChanged = true;
      break;
    }
    case CtlFile::kReceived:
      // What is written does not matter: any write clears the data and its running total, and its
      // bytes count as taken.
      device.received.clear();
      device.receivedTotal = 0;
      break;
    case CtlFile::kBackchannel:
      effect.taken = device.backchannel.Push(data);
      // A partial push is reported as a short write. ENOSPC is kept for when nothing fitted, and
      // an empty write is no error.
      if (effect.taken == 0 && !data.empty()) {
        return {ENOSPC, 0, false};
      }
      effect.deviceChanged = effect.taken > 0;
      break;
    case CtlFile::kPjl: {
      const auto on = ParseSwitch(data);
      if (!on) {
        return {EINVAL, 0, false};
      }
      device.pjlEnabled = *on;
      effect.deviceChanged = true;  // the timed report starts or stops
      break;
    }
    case CtlFile::kStatus: {
      const auto status = ParseStatus(data);
      if (!status) {
        return {EINVAL, 0, false};
      }
      effect.deviceChanged = SetStatus(device, *status);
      break;
    }
    case CtlFile::kPageCount: {
      const auto pages = ParseCount(data);
      if (!pages) {
        return {EINVAL, 0, false};
      }
      device.pjl.SetPages(*pages);
      break;
    }
    case CtlFile::kPjlRefuse: {
      const auto refused = ParseRefused(data);
      if (!refused) {
        return {EINVAL, 0, false};
      }
      // Replaces the whole set: writing "ID" after "CONFIG" leaves only ID refused.
      device.pjl.facts.refused = *refused;
      break;
    }
    case CtlFile::kBusyOpens: {
      const auto opens = ParseCount(data);
      if (!opens) {
        return {EINVAL, 0, false};
      }
      device.busyOpens = *opens;
      break;
    }
    case CtlFile::kReceivedTotal:
    case CtlFile::kOpen:
      return {EACCES, 0, false};
  }
  return effect;
}

CtlEffect CtlTruncate(Device &device, CtlFile file) {
  switch (file) {
    case CtlFile::kDeviceId:
      device.deviceId.clear();
      break;
    case CtlFile::kReceived:
      device.received.clear();
      // The total has no write of its own, so it is reset along with the received data.
      device.receivedTotal = 0;
      break;
    case CtlFile::kPjlRefuse:
      device.pjl.facts.refused = 0;
      // Matches an empty text, which ParseRefused also reads as no refusals.
      break;
    case CtlFile::kReceivedTotal:
    case CtlFile::kOpen:
      return {EACCES, 0, false};
    // The remaining files keep their value: emptying them succeeds so that a write opened with
    // O_TRUNC can go on, and the old value stands until new text is parsed.
    default:
      break;
  }
  return {};
}

}  // namespace tandril::vprinter
