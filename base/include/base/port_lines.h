// A port's status lines as the printer drives them, decoded from its driver's report.
#pragma once

namespace tandril {

// Nothing but `available` is ever set without it.
struct PortLines {
  bool available = false;  // false: the port's driver has none to give, or asking failed
  bool paperOut = false;   // out of paper (PError; the USB printer class's Paper Empty)
  bool offline = false;    // not selected (Select low; the USB class's Select clear)
  bool error = false;      // an error (nFault low; the USB class's Not Error clear)
  bool busy = false;       // busy (Busy high); only parallel ports report it
};

}  // namespace tandril
