#include "cups/job.h"

#include <cups/backend.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <thread>
#include <vector>

#include "base/port_names.h"
#include "base/status_models.h"
#include "common/channel_io.h"
#include "common/counter_read.h"
#include "common/database.h"
#include "common/discover.h"
#include "common/port_holder.h"
#include "common/port_lines.h"
#include "cups/cancel.h"
#include "cups/device_text.h"
#include "cups/device_uri.h"
#include "cups/job_pump.h"
#include "cups/job_spool.h"
#include "cups/messages.h"
#include "cups/settings_file.h"
#include "ports/port_probe.h"
#include "ports/port_wanted.h"

namespace tandril::cups {
namespace {

constexpr std::size_t kInputBlock = 64 * 1024;
// With no input for this long (a filter that is thinking, or waiting for an answer), the
// back channel is read in the meantime.
constexpr int kIdleMs = 100;
constexpr std::chrono::seconds kDefaultStall{30};
constexpr std::int64_t kMaxStallSeconds = 3600;

// TANDRIL_STALL_SECONDS: how long the printer may take nothing before it is reported.
std::chrono::milliseconds StallTime() {
  const char *text = secure_getenv("TANDRIL_STALL_SECONDS");
  if (text == nullptr || *text == '\0') {
    return kDefaultStall;
  }
  std::int64_t seconds = 0;
  const char *end = text + std::strlen(text);
  const auto [last, error] = std::from_chars(text, end, seconds);
  if (error != std::errc() || last != end || seconds < 1 || seconds > kMaxStallSeconds) {
    Say(Level::kWarning, "TANDRIL_STALL_SECONDS=" + std::string(text) +
                             " is not a number of seconds from 1 to 3600; using 30");
    return kDefaultStall;
  }
  return std::chrono::seconds(seconds);
}

// At the job's end, how long its status records may still take to reach the database; a
// database that takes longer (a server that stopped answering, a file another process
// holds) loses them, said in one line, rather than hold the job's end. A cancelled job
// does not wait.
constexpr std::chrono::milliseconds kHistoryWait{1000};

// Ends the job with `code` once its history is settled; a database that still holds a
// record ends the process at once (the kernel closes the port).
int Leave(JobPump &pump, int code) {
  if (!pump.SettleHistory(CancelRequested() ? std::chrono::milliseconds(0) : kHistoryWait)) {
    EndNow(code);
  }
  return code;
}

// The end-of-job page count: a printer that answers gives it in a few milliseconds; one that
// does not costs this once, and is not asked again until it is discovered again.
constexpr std::chrono::milliseconds kJobCounterWait{500};

// TANDRIL_JOB_COUNTERS=off leaves the page count unread at the end of a job.
bool JobCountersWanted() {
  const char *text = secure_getenv("TANDRIL_JOB_COUNTERS");
  return text == nullptr || std::strcmp(text, "off") != 0;
}

// Reads the printer's page counter once the job is out (a TZN printer is not asked), and
// records it. Nothing here fails the job: it went out whole.
void ReadCountersAfterJob(const host::Module &module, Channel *channel,
                          const host::Peripheral &printer, std::string_view deviceId) {
  if (!JobCountersWanted()) {
    return;
  }
  const auto start = std::chrono::steady_clock::now();
  host::CounterOutcome outcome;
  const DatabaseCallGuard guard;
  const host::Result<void> kept = host::ReadAndRecordCounters(
      module, channel, printer, deviceId, kJobCounterWait, outcome, host::kAskPageCount);
  if (!outcome.asked) {
    return;
  }
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - start);
  if (!kept) {
    Say(Level::kWarning, "the page count was not recorded: " + kept.error().message);
  } else if (outcome.read.info.pages) {
    Say(Level::kDebug, "page count " + std::to_string(*outcome.read.info.pages) + " read in " +
                           std::to_string(took.count()) + " ms");
  } else {
    Say(Level::kDebug, "no page count within " + std::to_string(took.count()) +
                           " ms; not asked again until the printer is discovered again");
  }
}

// Why a port gave no printer or no channel, and what cupsd should do about it.
int PortFault(int port, std::string_view what) {
  const posix::DeviceProbe probe = posix::ProbePortDevice(port);
  const std::string name = PortNameFor(port);
  switch (probe.outcome.reason) {
    case ports::Reason::kNoPermission:
      Say(Level::kError, name + ": cannot open " + probe.path + ": " + probe.outcome.text +
                             " (give the backend's user access, or install it mode 0700)");
      return CUPS_BACKEND_STOP;
    case ports::Reason::kNoDevice:
      Say(Level::kError,
          name + ": no printer attached (" + probe.path + " is missing); the job will be retried");
      return CUPS_BACKEND_RETRY;
    case ports::Reason::kBusy:
      Say(Level::kError, name + " is in use by another process; the job will be retried");
      return CUPS_BACKEND_RETRY;
    case ports::Reason::kOk:
    case ports::Reason::kFailed:
    default:
      break;
  }
  Say(Level::kError,
      name + ": " + std::string(what) +
          (probe.outcome.text.empty() ? std::string() : " (" + probe.outcome.text + ")") +
          "; the job will be retried");
  return CUPS_BACKEND_RETRY;
}

// tandril watch holds a free port for a moment (its status poll, a discovery) and gives it
// up by itself: a job waits that long for it rather than be put off by cupsd's retry
// interval, minutes on most systems. Longer than a poll's wait for an answer, with its open
// and close. A holder the port table names that is not tandril watch (another job) is not
// waited for; one the table cannot name (a root process keeps a table of its own when the
// shared one was made by another user) is waited for, within the same bound.
constexpr std::chrono::milliseconds kWatchHoldWait{5000};
constexpr std::chrono::milliseconds kWatchHoldStep{50};

// Takes this job's wanted mark off the port when the wait ends, however it ends.
struct WantedMarkScope {
  int port = -1;
  ~WantedMarkScope() {
    if (port >= 0) {
      posix::UnmarkPortWanted(port);
    }
  }
};

// Opens the channel; while tandril watch (or a holder the table cannot name) holds the port,
// marks the port wanted (a poll that sees the mark gives the port up at once) and tries
// again until it is let go, within kWatchHoldWait. False when the port stays taken, is held
// by another job, or a cancel came.
bool OpenWaitingForWatch(const host::Module &module, int port, PeripheralId id,
                         host::ChannelScope &channel) {
  const auto end = std::chrono::steady_clock::now() + kWatchHoldWait;
  bool said = false;
  WantedMarkScope marked;
  bool freeAtLastLook = false;
  while (!channel.Open(module, id)) {
    // Only a port that is busy passes; one that is missing or refused says so at once.
    const ports::Reason reason = posix::ProbePortDevice(port).outcome.reason;
    if (reason == ports::Reason::kOk) {
      // Its holder let it go between the open and the look: open again at once. Free at two
      // looks in a row, the open fails for another reason.
      if (freeAtLastLook) {
        return false;
      }
      freeAtLastLook = true;
      continue;
    }
    freeAtLastLook = false;
    if (reason != ports::Reason::kBusy) {
      return false;
    }
    const std::optional<host::PortHolder> holder = host::FindPortHolder(port, "");
    const bool passing = !holder || holder->watch;
    if (!passing || std::chrono::steady_clock::now() >= end || CancelRequested()) {
      return false;
    }
    // Marked again at each try: a mark the lock kept out, or another job's that ended, is
    // made good.
    if (posix::MarkPortWanted(port)) {
      marked.port = port;
    }
    if (!said) {
      Say(Level::kInfo, PortNameFor(port) + ": in use; waiting up to " +
                            std::to_string(kWatchHoldWait.count() / 1000) +
                            " s for it to be given up");
      said = true;
    }
    std::this_thread::sleep_for(kWatchHoldStep);
  }
  return true;
}

// The peripheral registered on the port; when the database has none, the port is probed.
int FindPrinter(const host::Module &module, int port, host::Peripheral &printer) {
  const DatabaseCallGuard guard;
  const host::Result<std::optional<host::Peripheral>> registered = host::FindOnPort(port);
  if (!registered) {
    Say(Level::kError, DatabaseReadFailure(registered.error()));
    // A server that is down or timed out comes back by itself, as at the open.
    return registered.error().kind == host::ErrorKind::kUnreachable ? CUPS_BACKEND_RETRY
                                                                    : CUPS_BACKEND_STOP;
  }
  if (*registered) {
    printer = **registered;
    return CUPS_BACKEND_OK;
  }
  const std::string name = PortNameFor(port);
  if (const host::Result<host::Discovery> found = host::Discover(module, name.c_str(), true)) {
    for (const host::Peripheral &peripheral : found->peripherals) {
      if (ParsePortName(peripheral.port) == port) {
        printer = peripheral;
        return CUPS_BACKEND_OK;
      }
    }
  }
  return PortFault(port,
                   "no printer registered there (no device ID, or its command language "
                   "is switched off in the settings)");
}

struct Input {
  int fd = STDIN_FILENO;
  bool owned = false;
  bool regular = false;
  ~Input() {
    if (owned) {
      close(fd);
    }
  }
};

enum class ReadResult { kData, kEnd, kError, kCancelled };

// The next block of input. A pipe is waited on together with the side channel, so that a
// filter waiting for an answer before it writes more is answered.
ReadResult NextBlock(const Input &input, JobPump &pump, std::vector<char> &block) {
  for (;;) {
    if (CancelRequested()) {
      return ReadResult::kCancelled;
    }
    bool idle = false;
    if (!input.regular) {
      pollfd entries[2] = {{input.fd, POLLIN, 0}, {pump.sideChannelFd(), POLLIN, 0}};
      const int ready = poll(entries, entries[1].fd >= 0 ? 2 : 1, kIdleMs);
      if (ready < 0 && errno != EINTR) {
        return ReadResult::kError;
      }
      idle = ready == 0;
      if (ready <= 0 || entries[0].revents == 0) {
        pump.Tend(idle);
        continue;
      }
    }
    pump.Tend(false);
    block.resize(kInputBlock);
    const ssize_t n = read(input.fd, block.data(), block.size());
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
      continue;
    }
    if (n < 0) {
      return ReadResult::kError;
    }
    block.resize(static_cast<std::size_t>(n));
    return n == 0 ? ReadResult::kEnd : ReadResult::kData;
  }
}

}  // namespace

int RunJob(const host::Module &module, const JobRequest &request) {
  const std::string port = PortNameFor(request.port);
  // Without its settings the module opens no port: no retry can help until they are mended.
  if (const SettingsFile settings = LookAtSettingsFile(); !settings.problem.empty()) {
    Say(Level::kError, SettingsFileFailure(settings));
    return CUPS_BACKEND_STOP;
  }
  Input input;
  if (!request.file.empty()) {
    input.fd = open(request.file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (input.fd < 0) {
      Say(Level::kError, "cannot open the job file " + request.file + ": " + std::strerror(errno));
      return CUPS_BACKEND_FAILED;
    }
    input.owned = true;
  }
  struct stat info {};
  input.regular = fstat(input.fd, &info) == 0 && S_ISREG(info.st_mode);
  // Copies are made here only from a file: a filter's output already holds them.
  const int copies = request.file.empty() ? 1 : std::max(1, request.copies);

  if (const host::Result<void> opened =
          [] {
            const DatabaseCallGuard guard;
            return host::OpenDatabase("");
          }();
      !opened) {
    Say(Level::kError, DatabaseOpenFailure(opened.error()));
    // A server that is down comes back by itself; anything else needs the administrator.
    return opened.error().kind == host::ErrorKind::kUnreachable ? CUPS_BACKEND_RETRY
                                                                : CUPS_BACKEND_STOP;
  }
  host::Peripheral printer;
  if (const int code = FindPrinter(module, request.port, printer); code != CUPS_BACKEND_OK) {
    return code;
  }
  // All the copies or none: an input that cannot be read again is spooled whole before a
  // byte goes out; only once there is a printer to send it to, so that a database or port
  // that is not there costs no copy of the job.
  if (copies > 1 && !Rewindable(input.fd)) {
    host::Result<UniqueFd> spooled =
        SpoolInput(input.fd, SpoolDirectory(), [] { return CancelRequested(); });
    if (!spooled) {
      if (CancelRequested()) {
        return CancelledExitCode();
      }
      Say(Level::kError, spooled.error().message);
      return CUPS_BACKEND_FAILED;
    }
    if (input.owned) {
      close(input.fd);
    }
    input.fd = spooled->release();
    input.owned = true;
    input.regular = true;
  }

  // The driver's device ID and the port's status lines, read before the channel holds the
  // port, and what the printer had said before this job: answers to requests of earlier
  // processes that never read them, which must not pass for the answer to this job's.
  posix::DeviceProbe probe = posix::ProbePortDevice(request.port, posix::ProbeRead::kTake);
  std::string deviceId = probe.deviceId;
  if (deviceId.empty()) {
    deviceId = BuiltDeviceId(printer.name, printer.type);
  }

  // The printer is read at the start when the open is about to ask it for its status;
  // otherwise what was waiting is all there is (a further read would only wait out its
  // timeout), and its newest report is the printer's last word.
  StartRead startRead = StartRead::kNothing;
  if (GetsStatusRequest(printer.name)) {
    const std::optional<bool> owed = host::StatusRequestOwed(request.port);
    startRead = !owed ? StartRead::kWhole : *owed ? StartRead::kAnswer : startRead;
  }
  if (startRead == StartRead::kAnswer) {
    probe.waiting.clear();
  }

  host::ChannelScope channel;
  if (!OpenWaitingForWatch(module, request.port, printer.id, channel)) {
    return PortFault(request.port, "cannot open a channel");
  }
  Say(Level::kInfo, "printing on " + port + " (" + MakeAndModel(deviceId, printer.name) + ")");
  JobPump pump(module, channel.get(), StallTime(), port, request.port, deviceId, printer.id,
               "cups job " + request.job);
  const char *shown = std::getenv("PRINTER_STATE_REASONS");
  pump.Start(shown != nullptr ? shown : "", probe.lines, probe.waiting, startRead);

  std::vector<char> block;
  block.reserve(kInputBlock);
  for (int copy = 0; copy < copies; ++copy) {
    if (copy > 0 && lseek(input.fd, 0, SEEK_SET) != 0) {
      Say(Level::kError, "cannot read the job file again for copy " + std::to_string(copy + 1) +
                             ": " + std::strerror(errno));
      return Leave(pump, CUPS_BACKEND_FAILED);
    }
    for (;;) {
      const ReadResult read = NextBlock(input, pump, block);
      if (read == ReadResult::kEnd) {
        break;
      }
      if (read == ReadResult::kCancelled) {
        return Leave(pump, CancelledExitCode());
      }
      if (read == ReadResult::kError) {
        Say(Level::kError, "cannot read the job: " + std::string(std::strerror(errno)));
        return Leave(pump, CUPS_BACKEND_FAILED);
      }
      const PumpStatus status = pump.Send(block);
      if (status == PumpStatus::kCancelled) {
        return Leave(pump, CancelledExitCode());
      }
      if (status == PumpStatus::kFailed) {
        Say(Level::kError, "the printer on " + port + " failed after " +
                               std::to_string(pump.sent()) +
                               " bytes (gone, or an I/O error); the job will be retried");
        return Leave(pump, CUPS_BACKEND_RETRY);
      }
    }
  }
  pump.Finish();
  // The history first: the page count's own database calls would wait behind a record the
  // database still holds.
  const bool settled =
      pump.SettleHistory(CancelRequested() ? std::chrono::milliseconds(0) : kHistoryWait);
  if (settled) {
    ReadCountersAfterJob(module, channel.get(), printer, probe.deviceId);
  }
  channel.Close();
  Say(Level::kInfo, "sent " + std::to_string(pump.sent()) + " bytes to " + port);
  if (!settled) {
    EndNow(CUPS_BACKEND_OK);
  }
  return CUPS_BACKEND_OK;
}

}  // namespace tandril::cups
