#include "device/device_id_reply.h"

#include <algorithm>

namespace tandril::posix {
namespace {

constexpr std::size_t kLengthBytes = 2;
// A length that forgets to count itself is two bytes short.
constexpr std::size_t kShortBy = 2;

// Where the text ends in `reply` by its length, or 0 when it has none. `zero`: the index
// of the first zero byte after the length (reply.size() when there is none).
std::size_t ClaimedEnd(std::span<const std::uint8_t> reply, std::size_t zero) {
  const std::size_t available = reply.size();
  const std::size_t bigEndian = std::size_t{reply[0]} << 8 | reply[1];
  const std::size_t littleEndian = std::size_t{reply[1]} << 8 | reply[0];
  if (bigEndian >= kLengthBytes && bigEndian <= available) {
    return bigEndian;
  }
  // Swapped only when the reply really stops where the swapped length says (or two bytes
  // later): a long big-endian reply cut by the buffer must not pass for a short one.
  if (littleEndian >= kLengthBytes && (zero == littleEndian || zero == littleEndian + kShortBy)) {
    return littleEndian;
  }
  if (bigEndian > available) {
    return available;
  }
  return 0;
}

}  // namespace

std::size_t DecodeDeviceIdReply(std::span<const std::uint8_t> reply, std::span<char> text) {
  if (reply.size() < kLengthBytes) {
    return 0;
  }
  const auto first = reply.begin() + static_cast<std::ptrdiff_t>(kLengthBytes);
  const auto zero =
      static_cast<std::size_t>(std::find(first, reply.end(), std::uint8_t{0}) - reply.begin());
  std::size_t end = ClaimedEnd(reply, zero);
  if (end < kLengthBytes) {
    return 0;
  }
  if (zero == end + kShortBy) {
    end = zero;  // the text runs exactly two bytes past the length
  }
  const std::size_t count = std::min({end, zero}) - kLengthBytes;
  const std::size_t stored = std::min(count, text.size());
  std::transform(first, first + static_cast<std::ptrdiff_t>(stored), text.begin(),
                 [](std::uint8_t byte) { return static_cast<char>(byte); });
  return stored;
}

}  // namespace tandril::posix
