// The platform's handle to an open port, as the core stores and passes it.
#pragma once

#include <cstdint>

namespace tandril {

// Opaque to the core; only the platform that issued it gives it meaning, and only in the
// process that opened it. Zero is "no handle", so an all-zero port table holds none.
enum class PortHandle : std::uint64_t { kNone = 0 };

}  // namespace tandril
