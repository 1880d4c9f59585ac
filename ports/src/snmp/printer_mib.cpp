#include "ports/printer_mib.h"

#include "base/ascii_text.h"

namespace tandril::snmp {
namespace {

constexpr unsigned char kNoPaper = 0x40;
constexpr unsigned char kDoorOpen = 0x08;
constexpr unsigned char kJammed = 0x04;
constexpr unsigned char kOffline = 0x02;
constexpr unsigned char kServiceRequested = 0x01;

// Length of the UTF-8 sequence at `at` if it is valid and a printable character, else 0.
std::size_t PrintableCharAt(std::string_view s, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char lead = byte(at);
  if (lead >= 0x20 && lead < 0x7f) {
    return 1;
  }
  std::size_t length = 0;
  std::uint32_t cp = 0;
  if (lead >= 0xc2 && lead <= 0xdf) {
    length = 2;
    cp = lead & 0x1fu;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    length = 3;
    cp = lead & 0x0fu;
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    length = 4;
    cp = lead & 0x07u;
  } else {
    return 0;
  }
  if (at + length > s.size()) {
    return 0;
  }
  for (std::size_t i = 1; i < length; ++i) {
    const unsigned char next = byte(at + i);
    if ((next & 0xc0) != 0x80) {
      return 0;
    }
    cp = (cp << 6) | (next & 0x3fu);
  }
  // Overlong forms, surrogates, beyond Unicode, and the C1 controls are not text.
  const bool overlong = (length == 3 && cp < 0x800) || (length == 4 && cp < 0x10000);
  if (overlong || (cp >= 0xd800 && cp <= 0xdfff) || cp > 0x10ffff || cp < 0xa0) {
    return 0;
  }
  return length;
}

// Some printers leave the cable's 2-byte length (either byte order, counting itself or
// not) in front of the text.
std::string_view WithoutLength(std::string_view id) {
  if (id.size() < 2) {
    return id;
  }
  const auto b0 = static_cast<unsigned char>(id[0]);
  const auto b1 = static_cast<unsigned char>(id[1]);
  const std::size_t big = static_cast<std::size_t>(b0) << 8 | b1;
  const std::size_t little = static_cast<std::size_t>(b1) << 8 | b0;
  const auto fits = [&](std::size_t n) { return n == id.size() || n + 2 == id.size(); };
  if ((b0 < 0x20 || b1 < 0x20) && (fits(big) || fits(little))) {
    return id.substr(2);
  }
  return id;
}

bool HasKey(std::string_view id) {
  return id.find(':') != std::string_view::npos;
}

}  // namespace

ErrorLines DecodeErrorState(std::string_view bits) {
  ErrorLines lines;
  if (bits.empty()) {
    return lines;
  }
  const auto first = static_cast<unsigned char>(bits[0]);
  lines.paperOut = (first & kNoPaper) != 0;
  lines.offline = (first & kOffline) != 0;
  lines.error = (first & (kDoorOpen | kJammed | kServiceRequested)) != 0;
  return lines;
}

std::string PrintableText(std::string_view bytes, std::size_t limit) {
  std::string out;
  out.reserve(std::min(bytes.size(), limit));
  for (std::size_t at = 0; at < bytes.size();) {
    std::size_t length = PrintableCharAt(bytes, at);
    const bool replaced = length == 0;
    if (replaced) {
      length = 1;
    }
    if (out.size() + (replaced ? 1 : length) > limit) {
      break;
    }
    if (replaced) {
      out.push_back('?');
    } else {
      out.append(bytes.substr(at, length));
    }
    at += length;
  }
  return out;
}

std::string NetworkDeviceId(const PrinterAnswers &answers) {
  if (answers.deviceId) {
    std::string id = PrintableText(WithoutLength(*answers.deviceId), kNetworkDeviceIdMax);
    // Spaces or a lone word are no device ID: go on to the description.
    if (HasKey(id)) {
      return id;
    }
  }
  if (answers.descr) {
    // The command set first, under its long key: the parser takes the first one it finds,
    // and the description, which cannot hold a colon, then cannot be read as one.
    constexpr std::string_view kHead = "COMMAND SET:PJL;MODEL:";
    constexpr std::string_view kTail = ";CLASS:PRINTER;";
    std::string model =
        PrintableText(*answers.descr, kNetworkDeviceIdMax - kHead.size() - kTail.size());
    // The description is one value: it must not close it and add keys of its own.
    for (char &c : model) {
      if (c == ';' || c == ':') {
        c = ' ';
      }
    }
    const std::size_t start = model.find_first_not_of(' ');
    if (start != std::string::npos) {
      const std::size_t end = model.find_last_not_of(' ');
      return std::string(kHead) + model.substr(start, end - start + 1) + std::string(kTail);
    }
  }
  return {};
}

std::string DeviceIdFromPjlInfoId(std::string_view answer) {
  constexpr std::string_view kEcho = "@PJL INFO ID";
  std::size_t at = 0;
  for (; at + kEcho.size() <= answer.size(); ++at) {
    if (EqualsIgnoringCase(answer.substr(at, kEcho.size()), kEcho)) {
      break;
    }
  }
  if (at + kEcho.size() > answer.size()) {
    return {};
  }
  std::string_view rest = answer.substr(at + kEcho.size());
  const std::size_t lineEnd = rest.find('\n');
  if (lineEnd == std::string_view::npos) {
    return {};
  }
  rest = rest.substr(lineEnd + 1);
  const std::size_t end = rest.find_first_of("\r\n\f");
  if (end == std::string_view::npos) {
    return {};  // cut short: the model may be too
  }
  std::string_view model = rest.substr(0, end);
  if (model.size() >= 2 && model.front() == '"' && model.back() == '"') {
    model = model.substr(1, model.size() - 2);
  }
  PrinterAnswers fromPjl;
  fromPjl.descr = std::string(model);
  return NetworkDeviceId(fromPjl);
}

}  // namespace tandril::snmp
