// Cancelling a job: cupsd sends SIGTERM and waits for the backend to go.
//
// A module call may block for its whole timeout (a write of n bytes waits up to 50 ms per
// byte, and signals do not cut it short), so a SIGTERM that arrives inside one ends the
// process at once: the kernel closes the port's descriptor and drops its lock, and the
// module frees the slot of a holder that is gone when it next looks. A database call may
// wait as long (a server that stopped answering, a file another process holds), and a
// SIGTERM inside one ends the process as well: SQLite and the server both drop what an
// unfinished transaction did. Outside those calls the job notices CancelRequested() and
// closes the channel itself.
#pragma once

#include "common/module_loader.h"

namespace tandril::cups {

// Installs the SIGTERM handler, and ignores SIGPIPE (on a raw queue nothing reads the back
// channel; its writes fail with EPIPE and the job carries on).
void InstallSignalHandlers();

[[nodiscard]] bool CancelRequested();

// The exit code of a cancelled (or killed) job: retried later, so a SIGTERM that is not a
// cancel (cupsd stopping, an administrator) loses no job.
[[nodiscard]] int CancelledExitCode();

// Marks the calls this thread makes to the database for its life: SIGTERM meanwhile ends
// the process at once.
class DatabaseCallGuard {
 public:
  DatabaseCallGuard();
  ~DatabaseCallGuard();
  DatabaseCallGuard(const DatabaseCallGuard &) = delete;
  DatabaseCallGuard &operator=(const DatabaseCallGuard &) = delete;
};

// `real` with every channel call wrapped: a call made after SIGTERM does not start, and
// SIGTERM during a call ends the process at once.
[[nodiscard]] host::Module GuardedModule(const host::Module &real);

}  // namespace tandril::cups
