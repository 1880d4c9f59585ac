// Discovery as a host shows it: the module's enumeration, each reported identifier looked up
// in the database the module shares with this process.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/database.h"
#include "common/module_loader.h"
#include "common/result.h"

namespace tandril::host {

struct Discovery {
  // In the order reported. An identifier the database does not know any more is still
  // there, with empty texts.
  std::vector<Peripheral> peripherals;
  // What the database refused the module during the enumeration (its last reason), empty
  // when it refused nothing; a printer whose registration it refused is not listed.
  std::string refused;
  // When the enumeration began (posix::LookClockNs): what the module found on a port since
  // then is what it recorded (posix::RecentPortLook).
  std::uint64_t beganNs = 0;
};

// Enumerates the module's transport on `portFilter` (null: every port), probing the ports
// when `rescan`. Fails when the module does not serve the transport or memory ran out.
[[nodiscard]] Result<Discovery> Discover(const Module &module, const char *portFilter, bool rescan);

}  // namespace tandril::host
