// A network printer's SNMP answers (the IEEE 1284 device ID, hrDeviceDescr, the error state)
// and its PJL INFO ID answer, as turned into a port's device ID and status lines.
//
// Input: one byte of flags (which answers the agent gave), two bytes with the lengths of the
// device ID and the description, then those bytes, then the error state; the whole input
// after the flags is also read as a PJL answer. Properties: the device ID is at most 255
// bytes of printable UTF-8 with no zero byte, reads through the cable's ID parser, and a
// description or PJL model never adds keys of its own; the lines come from the defined bits
// of the error state alone.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/device_id.h"
#include "ports/printer_mib.h"

namespace {

using tandril::snmp::ErrorLines;

void Require(bool holds) {
  if (!holds) {
    std::abort();
  }
}

void CheckDeviceId(const std::string &id) {
  Require(id.size() <= tandril::snmp::kNetworkDeviceIdMax);
  // Printable text is left as it is by the cleaning: nothing else is in it.
  Require(tandril::snmp::PrintableText(id, id.size()) == id);
  for (const char c : id) {
    const auto b = static_cast<unsigned char>(c);
    Require(b >= 0x20 && b != 0x7f);
  }
  // What the core reads from it, as from a cable.
  const tandril::DeviceIdFields fields = tandril::ParseDeviceId(id);
  Require(fields.model.back() == '\0');
}

// An ID made from a model text: exactly one model key, and the languages it says.
void CheckMadeId(const std::string &id) {
  if (id.empty()) {
    return;
  }
  constexpr std::string_view kHead = "COMMAND SET:PJL;MODEL:";
  constexpr std::string_view kTail = ";CLASS:PRINTER;";
  Require(id.starts_with(kHead) && id.ends_with(kTail));
  const std::string_view model(id.data() + kHead.size(), id.size() - kHead.size() - kTail.size());
  Require(model.find(';') == std::string_view::npos && model.find(':') == std::string_view::npos);
  const tandril::DeviceIdFields fields = tandril::ParseDeviceId(id);
  Require(fields.hasPjl == 1 && fields.hasTzn == 0);
  // The model the parser reads is the model text, up to its own end (a comma) and length.
  const std::string_view read(fields.model.data());
  Require(model.substr(0, std::min(model.find(','), tandril::kValueMaxLength)).starts_with(read) ||
          read.empty());
}

void CheckLines(std::string_view bits) {
  const ErrorLines lines = tandril::snmp::DecodeErrorState(bits);
  // The reference: the defined bits of the first octet, nothing else.
  const unsigned first = bits.empty() ? 0 : static_cast<unsigned char>(bits[0]);
  Require(lines.paperOut == ((first & 0x40) != 0));
  Require(lines.offline == ((first & 0x02) != 0));
  Require(lines.error == ((first & (0x08 | 0x04 | 0x01)) != 0));
  // Flipping every undefined bit changes nothing.
  std::string flipped(bits);
  for (std::size_t i = 0; i < flipped.size(); ++i) {
    flipped[i] = static_cast<char>(flipped[i] ^ (i == 0 ? 0xb0 : 0xff));
  }
  const ErrorLines same = tandril::snmp::DecodeErrorState(flipped);
  Require(same.paperOut == lines.paperOut && same.offline == lines.offline &&
          same.error == lines.error);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  if (size < 3) {
    return 0;
  }
  const std::string_view input(reinterpret_cast<const char *>(data), size);
  const unsigned flags = data[0];
  std::string_view rest = input.substr(3);
  const std::size_t idLength = std::min<std::size_t>(data[1] * 4u, rest.size());
  const std::string_view id = rest.substr(0, idLength);
  rest.remove_prefix(idLength);
  const std::size_t descrLength = std::min<std::size_t>(data[2] * 4u, rest.size());
  const std::string_view descr = rest.substr(0, descrLength);
  rest.remove_prefix(descrLength);

  tandril::snmp::PrinterAnswers answers;
  if ((flags & 1) != 0) {
    answers.deviceId = std::string(id);
  }
  if ((flags & 2) != 0) {
    answers.descr = std::string(descr);
  }
  if ((flags & 4) != 0) {
    answers.errorState = std::string(rest);
  }
  const std::string networkId = tandril::snmp::NetworkDeviceId(answers);
  CheckDeviceId(networkId);
  if (!answers.deviceId) {
    CheckMadeId(networkId);  // from the description alone
  }
  CheckLines(answers.errorState.value_or(""));

  const std::string pjlId = tandril::snmp::DeviceIdFromPjlInfoId(input.substr(1));
  CheckDeviceId(pjlId);
  CheckMadeId(pjlId);
  return 0;
}
