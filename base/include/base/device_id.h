// The IEEE 1284 device-ID parser: model name and the PJL and TZN command languages.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string_view>

namespace tandril {

// Model and command-set values are cut after 127 characters.
inline constexpr std::size_t kModelBufferSize = 128;
inline constexpr std::size_t kValueMaxLength = kModelBufferSize - 1;

// What a device ID says about the printer.
struct DeviceIdFields {
  std::array<char, kModelBufferSize> model{};  // NUL-terminated; empty without a model key
  std::uint32_t hasPjl = 0;  // 1 when the command-set value contains "PJL", else 0
  std::uint32_t hasTzn = 0;  // 1 when the command-set value contains "TZN", else 0
};

// `deviceId` is the text up to its first zero byte; it is only read, never past its end.
// Never fails: a text without the keys gives the empty record. This is the module's own
// rule (a key found anywhere in the text, in its letter case), which discovery registers
// printers by; the hosts read the pairs with ForEachDeviceIdPair.
[[nodiscard]] DeviceIdFields ParseDeviceId(std::string_view deviceId);

// `text` without the blanks around it (spaces, tabs, and a line's end).
[[nodiscard]] constexpr std::string_view TrimmedField(std::string_view text) {
  constexpr std::string_view kBlank = " \t\r\n";
  const std::size_t first = text.find_first_not_of(kBlank);
  if (first == std::string_view::npos) {
    return {};
  }
  return text.substr(first, text.find_last_not_of(kBlank) - first + 1);
}

// The one reader of a device ID's pairs: calls `each(key, value)` for every KEY:value pair
// of a ";"-separated list, both trimmed; a piece without a colon is passed with an empty key
// and the piece as its value; empty pieces are left out. Stops early when `each` returns
// false. The value is everything after the key's colon, colons included.
template <typename Each>
constexpr void ForEachDeviceIdPair(std::string_view text, Each each) {
  while (!text.empty()) {
    const std::size_t end = text.find(';');
    const std::string_view piece = TrimmedField(text.substr(0, end));
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    if (piece.empty()) {
      continue;
    }
    const std::size_t colon = piece.find(':');
    const bool go = colon == std::string_view::npos ? each(std::string_view{}, piece)
                                                    : each(TrimmedField(piece.substr(0, colon)),
                                                           TrimmedField(piece.substr(colon + 1)));
    if (!go) {
      return;
    }
  }
}

// The value of the first of `keys` (compared ignoring ASCII letter case) that a pair of
// `deviceId` has; empty when none has. Points into `deviceId`.
[[nodiscard]] std::string_view DeviceIdValue(std::string_view deviceId,
                                             std::initializer_list<std::string_view> keys);

// A device ID as a port hands it on: at most this many bytes of text.
inline constexpr std::size_t kDeviceIdCapacity = 255;

// What a port's driver answered when asked for the device ID.
struct DeviceIdReply {
  bool ok;              // false: the request failed (no such request, device gone, ...);
                        // true with count 0: the driver answered with no text
  std::uint32_t count;  // bytes of device-ID text stored at the start of the buffer
};

}  // namespace tandril
