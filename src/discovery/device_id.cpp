#include "discovery/device_id.h"

namespace tandril {

// Placeholder until the parser lands: finds nothing.
void ParseDeviceId(std::string_view, std::span<char, kModelBufferSize> model,
                   std::uint32_t &hasPjl, std::uint32_t &hasTzn) {
  model[0] = '\0';
  hasPjl = 0;
  hasTzn = 0;
}

}  // namespace tandril
