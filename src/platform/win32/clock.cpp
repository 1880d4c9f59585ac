#include <windows.h>

#include "platform/platform.h"

namespace tandril::platform {

// The system's millisecond tick count: 32 bits, wrapping after about 49.7 days, which the
// core's unsigned differences allow for.
std::uint32_t TickCountMs() {
  return static_cast<std::uint32_t>(GetTickCount());
}

}  // namespace tandril::platform
