// What became of an attempt on a port: one reason from a closed list, the system's errno
// when it had one, and a line of text for a person. Every driver and every part of the port
// library answers with it; hosts word the remedy for each reason themselves.
#pragma once

#include <string>
#include <string_view>

namespace tandril::ports {

enum class Reason {
  kOk,
  kNoDevice,      // nothing is there: no device node, no attached printer of that identity
  kNoPermission,  // it is there, but this user may not open it (or reach it)
  kBusy,          // another opener holds it
  kAmbiguous,     // the port's identity matches more than one attached printer
  kBadTarget,     // the settings give this port a value that names no port we can open
  kUnreachable,   // a network printer that refuses the connection or has no route
  kTimedOut,      // nothing answered before the deadline
  kUnsupported,   // a kind of port this build cannot open
  kFailed,        // anything else
};

struct Outcome {
  Reason reason = Reason::kOk;
  int error = 0;     // errno, when the system gave one; 0 otherwise
  std::string text;  // what happened, for one line a person reads; may be empty with kOk

  [[nodiscard]] bool ok() const { return reason == Reason::kOk; }
};

// A short, stable name for `reason` ("no-device", "busy", ...), for logs and tests.
[[nodiscard]] std::string_view ReasonName(Reason reason) noexcept;

// The outcome of a failed system call: the reason `err` stands for (as ReasonForErrno) with
// the system's own wording of it.
[[nodiscard]] Outcome FromErrno(int err);

// The reason `err` (from open, flock, connect...) stands for.
[[nodiscard]] Reason ReasonForErrno(int err) noexcept;

}  // namespace tandril::ports
