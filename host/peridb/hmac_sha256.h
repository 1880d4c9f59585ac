// HMAC-SHA256 (RFC 2104 over FIPS 180-4), for the host id derived from the machine ID.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace tandril::peridb {

using Sha256Digest = std::array<std::uint8_t, 32>;

[[nodiscard]] Sha256Digest Sha256(std::span<const std::uint8_t> message);

// Keys of any length: longer than a block they are hashed first, as RFC 2104 says.
[[nodiscard]] Sha256Digest HmacSha256(std::span<const std::uint8_t> key,
                                      std::span<const std::uint8_t> message);

}  // namespace tandril::peridb
