/*
 * Lets SIGTERM act according to what the job is doing. Guards raise a mark for the length of a
 * module or database call; the handler sets the cancel flag and, if it finds a mark, ends the
 * process there. Otherwise the job carries on until it asks CancelRequested(). The wrapped module
 * functions reach the real ones through one file-wide copy, which GuardedModule fills.
 */
#include "cups/cancel.h"

#include <cups/backend.h>
#include <signal.h>
#include <unistd.h>

namespace tandril::cups {
namespace {

volatile sig_atomic_t g_cancelled = 0;
// The marks are flags, not counts, so guards of the same kind must not nest: the inner one would
// clear the mark early. Having two lets a module call and a database call overlap.
volatile sig_atomic_t g_inModuleCall = 0;
volatile sig_atomic_t g_inDatabaseCall = 0;

// The module's own calls, behind the guards below.
host::Module g_real;

void OnTerminate(int) {
  g_cancelled = 1;
  if (g_inModuleCall != 0 || g_inDatabaseCall != 0) {
    // _exit may be called from a signal handler; exit may not, as it runs exit handlers and
    // flushes streams.
    _exit(CUPS_BACKEND_RETRY);
  }
}

// Marks the call first and checks the flag second: a signal between the two sees the mark.
class CallGuard {
 public:
  CallGuard() {
    g_inModuleCall = 1;
    if (g_cancelled != 0) {
      _exit(CUPS_BACKEND_RETRY);
    }
  }
  ~CallGuard() { g_inModuleCall = 0; }
  CallGuard(const CallGuard &) = delete;
  CallGuard &operator=(const CallGuard &) = delete;
};

std::uint32_t GuardedOpen(PeripheralId id, std::uint32_t a, std::uint32_t b, std::uint32_t c,
                          Channel **channel) {
  const CallGuard guard;
  return g_real.openChannel(id, a, b, c, channel);
}

std::uint32_t GuardedRead(Channel *channel, void *buffer, std::uint32_t *count) {
  const CallGuard guard;
  return g_real.readChannel(channel, buffer, count);
}

std::uint32_t GuardedWrite(Channel *channel, const void *buffer, std::uint32_t *count) {
  const CallGuard guard;
  return g_real.writeChannel(channel, buffer, count);
}

std::uint32_t GuardedEnum(EnumCallback callback, const char *transport, const char *filter,
                          std::uint32_t rescan) {
  const CallGuard guard;
  return g_real.enumPeripherals(callback, transport, filter, rescan);
}

}  // namespace

DatabaseCallGuard::DatabaseCallGuard() {
  g_inDatabaseCall = 1;
  if (g_cancelled != 0) {
    _exit(CUPS_BACKEND_RETRY);
  }
}

DatabaseCallGuard::~DatabaseCallGuard() {
  g_inDatabaseCall = 0;
}

void InstallSignalHandlers() {
  // No SA_RESTART is set, so a blocking system call outside the guards can return with EINTR.
  struct sigaction action {};
  action.sa_handler = OnTerminate;
  sigemptyset(&action.sa_mask);
  sigaction(SIGTERM, &action, nullptr);
  signal(SIGPIPE, SIG_IGN);
}

bool CancelRequested() {
  return g_cancelled != 0;
}

int CancelledExitCode() {
  return CUPS_BACKEND_RETRY;
}

host::Module GuardedModule(const host::Module &real) {
  // `real` must hold the module's own functions: given an already guarded module, the wrappers
  // would call themselves without end.
  g_real = real;
  host::Module guarded = real;
  guarded.openChannel = GuardedOpen;
  guarded.readChannel = GuardedRead;
  guarded.writeChannel = GuardedWrite;
  guarded.enumPeripherals = GuardedEnum;
  // Closing is what a cancel wants done: it is never cut short.
  return guarded;
}

}  // namespace tandril::cups
