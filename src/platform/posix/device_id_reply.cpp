#include "platform/posix/device_id_reply.h"

#include <algorithm>

namespace tandril::posix {
namespace {

constexpr std::size_t kLengthBytes = 2;
// A length that forgets to count itself is two bytes short.
constexpr std::size_t kShortBy = 2;

// True when the bytes from `end` on hold a zero within kShortBy + 1 bytes, or the reply
// ends there: the reply really stops about where a length says.
bool EndsNear(std::span<const std::uint8_t> reply, std::size_t end) {
  const std::size_t last = std::min(reply.size(), end + kShortBy + 1);
  if (last < end + kShortBy + 1) {
    return true;  // the buffer itself ends there
  }
  return std::find(reply.begin() + static_cast<std::ptrdiff_t>(end),
                   reply.begin() + static_cast<std::ptrdiff_t>(last),
                   std::uint8_t{0}) != reply.begin() + static_cast<std::ptrdiff_t>(last);
}

// Where the text ends in `reply`, or 0 when there is none.
std::size_t ClaimedEnd(std::span<const std::uint8_t> reply) {
  const std::size_t available = reply.size();
  const std::size_t bigEndian = std::size_t{reply[0]} << 8 | reply[1];
  const std::size_t littleEndian = std::size_t{reply[1]} << 8 | reply[0];
  if (bigEndian >= kLengthBytes && bigEndian <= available) {
    return bigEndian;
  }
  if (littleEndian >= kLengthBytes && littleEndian <= available && EndsNear(reply, littleEndian)) {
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
  std::size_t end = ClaimedEnd(reply);
  if (end < kLengthBytes) {
    return 0;
  }
  for (std::size_t extra = 0; extra < kShortBy && end < reply.size() && reply[end] != 0; ++extra) {
    ++end;
  }
  const auto first = reply.begin() + static_cast<std::ptrdiff_t>(kLengthBytes);
  const auto last =
      std::find(first, reply.begin() + static_cast<std::ptrdiff_t>(end), std::uint8_t{0});
  const std::size_t count = std::min(static_cast<std::size_t>(last - first), text.size());
  std::transform(first, first + static_cast<std::ptrdiff_t>(count), text.begin(),
                 [](std::uint8_t byte) { return static_cast<char>(byte); });
  return count;
}

}  // namespace tandril::posix
