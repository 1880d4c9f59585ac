// Reading a printer's answer to "@PJL INFO STATUS" out of back-channel bytes.
//
// The answer is a block of lines closed by a form feed:
//   @PJL INFO STATUS
//   CODE=10001
//   DISPLAY="00 READY"
//   ONLINE=TRUE
//   <FF>
// Lines end in CR LF or LF. The bytes come from a device and may be anything: the parser
// only looks, never trusts a length, and reads nothing outside its input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tandril::host {

// What one answer said. A field that is missing or malformed stays empty.
struct PjlStatus {
  std::optional<std::uint32_t> code;   // decimal digits only, at most 9 of them
  std::optional<std::string> display;  // the text inside the quotes, bytes as sent
  std::optional<bool> online;          // TRUE or FALSE, any letter case
};

struct PjlStatusScan {
  bool found = false;   // a whole INFO STATUS answer, form feed included, was seen
  PjlStatus status;     // the first such answer
  std::size_t end = 0;  // when found: bytes up to and including its form feed
};

// Finds the first complete INFO STATUS answer in `bytes`. Other form-feed closed blocks
// (unsolicited USTATUS messages, answers to other queries) are passed over; bytes after
// the last form feed are an answer still arriving and give found = false.
[[nodiscard]] PjlStatusScan FindPjlStatus(std::string_view bytes);

// As FindPjlStatus, but an unsolicited "@PJL USTATUS DEVICE" report (same fields, sent on
// each change once asked for) counts as well: both say what the printer's state is now.
[[nodiscard]] PjlStatusScan FindPjlDeviceStatus(std::string_view bytes);

}  // namespace tandril::host
