// The one-time PJL status request sent to listed printer models.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/status_models.h"
#include "platform/platform.h"

namespace tandril {

// Sends kStatusRequest through `handle` if `model` is in kModelTable. Returns 1 when nothing
// is owed any more (sent whole, or model not listed), 0 when the request is still owed.
[[nodiscard]] std::uint32_t SendStatusRequest(PortHandle handle, std::string_view model);

}  // namespace tandril
