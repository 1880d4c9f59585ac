// The netlink socket that receives the kernel's device events (NETLINK_KOBJECT_UEVENT):
// the kernel's own, which need no udevd, and udevd's, which come once it has set a device
// up (its node's owner and mode included). Only the kernel and root's processes are heard.
#pragma once

#include "base/unique_fd.h"
#include "common/result.h"

namespace tandril::host {

// Opens and binds the socket to both multicast groups (kernel and udevd): non-blocking,
// readable when events wait.
[[nodiscard]] Result<UniqueFd> OpenUeventSocket();

struct UeventDrain {
  int printerEvents = 0;  // events that concern printers (ConcernsPrinters)
  bool overrun = false;   // the kernel dropped events: what changed is unknown
};

// Reads every event waiting on `fd` without blocking and counts those that concern
// printers; events from anyone but the kernel or a root process are ignored. The Error when
// the socket failed.
[[nodiscard]] Result<UeventDrain> DrainUevents(int fd);

}  // namespace tandril::host
