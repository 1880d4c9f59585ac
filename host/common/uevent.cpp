#include "common/uevent.h"

#include <cstdint>
#include <cstring>

namespace tandril::host {
namespace {

constexpr std::string_view kUdevPrefix{"libudev\0", 8};
constexpr std::uint32_t kUdevMagic = 0xfeedcafe;  // big-endian in the message
// udevd's header: prefix[8], magic, header_size, properties_off, properties_len, then
// filter fields; each a 32-bit number, the magic big-endian and the rest in host order.
constexpr std::size_t kUdevMagicAt = 8;
constexpr std::size_t kUdevHeaderSizeAt = 12;
constexpr std::size_t kUdevPropertiesAt = 16;
constexpr std::size_t kUdevPropertiesLengthAt = 20;
constexpr std::size_t kUdevHeaderMin = 24;

std::uint32_t Word(std::span<const char> bytes, std::size_t at) {
  std::uint32_t word = 0;
  std::memcpy(&word, bytes.data() + at, sizeof word);
  return word;
}

std::uint32_t BigEndian(std::span<const char> bytes, std::size_t at) {
  const auto *b = reinterpret_cast<const unsigned char *>(bytes.data() + at);
  return std::uint32_t{b[0]} << 24 | std::uint32_t{b[1]} << 16 | std::uint32_t{b[2]} << 8 | b[3];
}

// Fills `event` from a list of NUL-separated KEY=VALUE entries (a last entry without NUL
// counts too).
void ReadProperties(std::string_view list, Uevent &event) {
  const struct {
    std::string_view key;
    std::string_view Uevent::*field;
  } known[] = {
      {"ACTION=", &Uevent::action},       {"DEVPATH=", &Uevent::devpath},
      {"SUBSYSTEM=", &Uevent::subsystem}, {"DEVTYPE=", &Uevent::devtype},
      {"DEVNAME=", &Uevent::devname},     {"INTERFACE=", &Uevent::interface},
      {"DRIVER=", &Uevent::driver},
  };
  while (!list.empty()) {
    const std::size_t end = list.find('\0');
    const std::string_view entry = list.substr(0, end);
    list = end == std::string_view::npos ? std::string_view{} : list.substr(end + 1);
    for (const auto &k : known) {
      if (entry.starts_with(k.key)) {
        event.*k.field = entry.substr(k.key.size());
      }
    }
  }
}

bool ParseUdev(std::span<const char> message, Uevent &event) {
  if (message.size() < kUdevHeaderMin || BigEndian(message, kUdevMagicAt) != kUdevMagic) {
    return false;
  }
  const std::uint32_t headerSize = Word(message, kUdevHeaderSizeAt);
  const std::uint32_t offset = Word(message, kUdevPropertiesAt);
  const std::uint32_t length = Word(message, kUdevPropertiesLengthAt);
  if (headerSize < kUdevHeaderMin || offset < headerSize || offset > message.size() ||
      length > message.size() - offset) {
    return false;
  }
  ReadProperties({message.data() + offset, length}, event);
  return true;
}

}  // namespace

bool ParseUevent(std::span<const char> message, Uevent &event) {
  event = Uevent{};
  const std::string_view text(message.data(), message.size());
  if (text.starts_with(kUdevPrefix)) {
    if (!ParseUdev(message, event)) {
      return false;
    }
  } else {
    // The kernel's: a summary "ACTION@DEVPATH", then the same as KEY=VALUE entries.
    const std::size_t first = text.find('\0');
    const std::string_view summary = text.substr(0, first);
    if (summary.find('@') == std::string_view::npos || first == std::string_view::npos) {
      return false;
    }
    ReadProperties(text.substr(first + 1), event);
  }
  return !event.action.empty() && !event.devpath.empty() && !event.subsystem.empty();
}

bool ConcernsPrinters(const Uevent &event) {
  if (event.subsystem == "usbmisc") {
    // usblp's nodes are usb/lpN; the class holds other drivers' nodes too.
    return event.devname.starts_with("usb/lp") ||
           event.devpath.find("/usbmisc/lp") != std::string_view::npos;
  }
  if (event.subsystem == "printer" || event.subsystem == "parport") {
    return true;
  }
  // A printer-class interface coming or going, or a kernel driver binding to it.
  if (event.action == "unbind" || (event.action == "bind" && event.driver == "usbfs")) {
    return false;
  }
  return event.subsystem == "usb" && event.interface.starts_with("7/");
}

}  // namespace tandril::host
