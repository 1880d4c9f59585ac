#include "port/status_request.h"

namespace tandril {

// Placeholder until the status request lands: owes nothing, writes nothing.
std::uint32_t SendStatusRequest(PortHandle, std::string_view) { return 1; }

}  // namespace tandril
