// Decoding the printer class driver's answer to the device-ID request.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace tandril::posix {

// `reply` is the whole buffer handed to the driver, zeroed before the request: the driver
// reports no count, so what it did not write reads as zero. The reply is framed by a 2-byte
// big-endian length that counts itself. Stores the text (no length, no zero bytes) at the
// start of `text` and returns how many bytes it stored, at most text.size().
//
// A length is not trusted; it only narrows what is read, never widens it past `reply`:
// - big-endian in 2..reply.size(): used as it is;
// - else its little-endian reading, when the text stops exactly there or two bytes later
//   (printers known to send it swapped);
// - else a length beyond the buffer means the driver cut the reply at the buffer: the text
//   runs to the end of the buffer;
// - else (0 or 1, which the driver itself treats as 2) there is no text.
// When the text runs on exactly two bytes past the length, those two count too (printers
// known to send a length that leaves itself out). The text ends at its first zero byte.
[[nodiscard]] std::size_t DecodeDeviceIdReply(std::span<const std::uint8_t> reply,
                                              std::span<char> text);

}  // namespace tandril::posix
