#include <unistd.h>

#include "platform/platform.h"

namespace tandril::platform {

// Placeholders until the holder checks land.
ProcessIdentity CurrentProcess() { return {static_cast<std::uint32_t>(getpid()), 0}; }
bool ProcessAlive(const ProcessIdentity &) { return true; }

}  // namespace tandril::platform
