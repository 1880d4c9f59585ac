// Telling the service manager how the service is doing (sd_notify). Outside a service
// (NOTIFY_SOCKET unset) every call does nothing.
#pragma once

#include <string_view>

namespace tandril::host {

// READY=1 with a STATUS= line: started, the first discovery done.
void NotifyReady(std::string_view status);

// STATUS= alone: what the service is doing now.
void NotifyStatus(std::string_view status);

// STOPPING=1: shutting down.
void NotifyStopping();

}  // namespace tandril::host
