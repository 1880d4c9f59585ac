// watch: the hotplug service. Discovers once, then again after each burst of device events
// that concern printers, and logs each printer that came or went; SIGHUP discovers again at
// once, SIGTERM and SIGINT stop it. The module stays loaded throughout, so the shared port
// table stays attached and each port's one-time status request stays sent.
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/unique_fd.h"
#include "cli/exit_codes.h"
#include "cli/host_session.h"
#include "cli/log.h"
#include "cli/port_resolution.h"
#include "cli/verbs.h"
#include "cli/watch_changes.h"
#include "cli/watch_poll.h"
#include "common/debounce.h"
#include "common/discover.h"
#include "common/service_notify.h"
#include "common/uevent_socket.h"

namespace tandril::cli {
namespace {

// A discovery under way when the service is told to stop may take seconds (a printer
// that stalls the status request); past this the process leaves without it. Nothing is
// lost: the database's writes are atomic, the kernel drops the port's lock, and the shared
// table frees what a dead process held.
constexpr std::uint64_t kStopWaitMs = 800;

std::uint64_t NowMs() {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::steady_clock::now().time_since_epoch())
                                        .count());
}

// One discovery at a time, on a thread of its own, so that a stop request is heard while
// a printer or the database keeps a discovery waiting. Only this thread calls the module and
// the database; it opens the database first, since a server that does not answer holds the
// open for its connect bound.
class Discoverer {
 public:
  Discoverer(const host::Module &module, std::string dbPath)
      : module_(module), dbPath_(std::move(dbPath)) {
    thread_ = std::thread([this] { Run(); });
  }
  ~Discoverer() {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      quit_ = true;
    }
    wake_.notify_one();
    thread_.join();
  }
  Discoverer(const Discoverer &) = delete;
  Discoverer &operator=(const Discoverer &) = delete;

  bool valid() const { return done_.valid(); }
  // Readable once a discovery has finished; Take then gives its result.
  int doneFd() const { return done_.get(); }

  void Start() {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      asked_ = true;
    }
    wake_.notify_one();
  }

  // Asks the printers found last for their status (when no discovery is under way).
  void StartPoll() {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      pollAsked_ = true;
    }
    wake_.notify_one();
  }

  struct Result {
    bool polled = false;  // a status poll, not a discovery: nothing to report
    std::string fatal;    // the database could not be opened: the service cannot go on
    bool ok = false;
    std::string error;  // when !ok: why the module's enumeration gave nothing
    std::vector<host::Peripheral> found;
    std::string refused;
    std::vector<std::string> problems;
  };
  Result Take() {
    // Resets the count; there is at most one discovery under way, so its value is 1.
    std::uint64_t count = 0;
    const ssize_t got = read(done_.get(), &count, sizeof count);
    static_cast<void>(got);
    const std::lock_guard<std::mutex> lock(mutex_);
    return std::move(result_);
  }

 private:
  void Run() {
    bool poll = false;
    bool opened = false;
    while (true) {
      {
        std::unique_lock<std::mutex> lock(mutex_);
        wake_.wait(lock, [this] { return asked_ || pollAsked_ || quit_; });
        if (quit_) {
          return;
        }
        poll = !asked_;
        asked_ = false;
        pollAsked_ = false;
      }
      Result result;
      if (!opened) {
        if (const host::Result<void> open = OpenDatabaseAt(dbPath_); !open) {
          result.fatal = open.error().message;
          Finish(std::move(result));
          continue;
        }
        opened = true;
      }
      if (poll) {
        result.polled = true;
        (void)PollStatus(module_, attached_, marks_);
      } else {
        host::Result<host::Discovery> discovery = host::Discover(module_, nullptr, true);
        result.ok = discovery.ok();
        if (discovery) {
          result.found = std::move(discovery->peripherals);
          result.refused = std::move(discovery->refused);
          attached_ = result.found;
        } else {
          result.error = discovery.error().message;
        }
        result.problems = IdentityProblemsNow(-1);
      }
      Finish(std::move(result));
    }
  }

  void Finish(Result result) {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      result_ = std::move(result);
    }
    // An eventfd write of 1 cannot fail short of a closed descriptor.
    const std::uint64_t one = 1;
    const ssize_t put = write(done_.get(), &one, sizeof one);
    static_cast<void>(put);
  }

  const host::Module &module_;
  const std::string dbPath_;
  UniqueFd done_{eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)};
  std::mutex mutex_;
  std::condition_variable wake_;
  bool asked_ = false;
  bool pollAsked_ = false;
  bool quit_ = false;
  Result result_;
  std::vector<host::Peripheral> attached_;  // what the last discovery found; this thread's
  posix::WantedMarks marks_;                // the ports' wanted marks as the poll saw them
  std::thread thread_;
};

// What the service says after a discovery, and keeps for the next one's comparison.
struct Watched {
  std::vector<host::Peripheral> attached;
  std::vector<std::string> problems;
  std::string refused;
};

void Report(const Discoverer::Result &result, Watched &watched) {
  if (!result.ok) {
    // What is attached is unknown, not gone: the next discovery compares with the last.
    (void)Fail(kExitFailed, "discovery failed: " + result.error);
    return;
  }
  for (const std::string &line : ChangeLines(watched.attached, result.found)) {
    LogLine(line);
  }
  watched.attached = result.found;
  for (const std::string &problem : result.problems) {
    if (std::find(watched.problems.begin(), watched.problems.end(), problem) ==
        watched.problems.end()) {
      (void)Fail(kExitFailed, problem);
    }
  }
  watched.problems = result.problems;
  if (!result.refused.empty() && result.refused != watched.refused) {
    (void)Fail(kExitFailed, "discovery is incomplete: " + result.refused);
  }
  watched.refused = result.refused;
}

std::string StatusText(const Watched &watched) {
  return "watching: " + std::to_string(watched.attached.size()) + " printer" +
         (watched.attached.size() == 1 ? "" : "s") + " attached";
}

}  // namespace

int RunWatch(const GlobalOptions &global) {
  // The signals arrive through a descriptor, in the loop; the discovery thread inherits
  // the mask and never sees them.
  sigset_t signals;
  sigemptyset(&signals);
  for (const int s : {SIGTERM, SIGINT, SIGHUP}) {
    sigaddset(&signals, s);
  }
  if (pthread_sigmask(SIG_BLOCK, &signals, nullptr) != 0) {
    return Fail(kExitFailed, "cannot block the stop signals");
  }
  UniqueFd signalFd(signalfd(-1, &signals, SFD_CLOEXEC | SFD_NONBLOCK));
  // Listening before the first discovery: a printer plugged in meanwhile is not missed.
  if (!signalFd.valid()) {
    return Fail(kExitFailed, "cannot receive the stop signals");
  }
  host::Result<UniqueFd> opened = host::OpenUeventSocket();
  if (!opened) {
    return Fail(kExitFailed, opened.error().message);
  }
  const UniqueFd events = std::move(*opened);
  host::Module module;
  if (const host::Result<void> loaded = LoadHostModule(global, module); !loaded) {
    return Fail(kExitNoModule, loaded.error().message);
  }
  Discoverer discoverer(module, global.dbPath);
  if (!discoverer.valid()) {
    return Fail(kExitFailed, "cannot set up the discovery thread");
  }
  host::Debounce debounce;
  Watched watched;
  bool ready = false;
  bool busy = true;
  discoverer.Start();
  // The status poll's next round, when the settings ask for one (read again each round).
  std::uint64_t nextPoll = 0;
  const auto schedulePoll = [&nextPoll] {
    const std::chrono::seconds every = StatusPollSetting();
    nextPoll =
        every.count() == 0
            ? 0
            : NowMs() + static_cast<std::uint64_t>(
                            std::chrono::duration_cast<std::chrono::milliseconds>(every).count());
  };
  schedulePoll();
  while (true) {
    int timeout = -1;
    if (!busy) {
      if (const auto wait = debounce.WaitMs(NowMs())) {
        timeout = static_cast<int>(*wait);
      }
      if (nextPoll != 0) {
        const std::uint64_t now = NowMs();
        const int untilPoll = nextPoll > now ? static_cast<int>(nextPoll - now) : 0;
        timeout = timeout < 0 ? untilPoll : std::min(timeout, untilPoll);
      }
    }
    pollfd fds[] = {
        {signalFd.get(), POLLIN, 0}, {events.get(), POLLIN, 0}, {discoverer.doneFd(), POLLIN, 0}};
    if (poll(fds, 3, timeout) < 0 && errno != EINTR) {
      return Fail(kExitFailed, "waiting for device events failed");
    }
    bool stop = false;
    signalfd_siginfo info{};
    while (read(signalFd.get(), &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
      if (info.ssi_signo == SIGHUP) {
        debounce.Event(NowMs());
      } else {
        stop = true;
      }
    }
    if (stop) {
      host::NotifyStopping();
      if (busy) {
        pollfd done{discoverer.doneFd(), POLLIN, 0};
        if (poll(&done, 1, static_cast<int>(kStopWaitMs)) <= 0) {
          LogLine("stopped during a discovery");
          _exit(kExitOk);
        }
        const Discoverer::Result last = discoverer.Take();
        if (!last.polled && last.fatal.empty()) {
          Report(last, watched);
        }
      }
      return kExitOk;  // the discovery thread ends, then the module is left loaded to exit
    }
    if ((fds[1].revents & POLLIN) != 0) {
      const host::Result<host::UeventDrain> drain = host::DrainUevents(events.get());
      if (!drain) {
        return Fail(kExitFailed, drain.error().message);
      }
      if (drain->printerEvents > 0 || drain->overrun) {
        debounce.Event(NowMs());
      }
    }
    if ((fds[2].revents & POLLIN) != 0) {
      busy = false;
      const Discoverer::Result result = discoverer.Take();
      if (!result.fatal.empty()) {
        return Fail(kExitNoModule, result.fatal);
      }
      if (result.polled) {
        continue;
      }
      Report(result, watched);
      if (nextPoll == 0) {
        schedulePoll();  // a poll the settings have asked for since
      }
      if (!ready) {
        host::NotifyReady(StatusText(watched));
        ready = true;
      } else {
        host::NotifyStatus(StatusText(watched));
      }
    }
    if (!busy && debounce.TakeDue(NowMs())) {
      busy = true;
      discoverer.Start();
    } else if (!busy && nextPoll != 0 && NowMs() >= nextPoll) {
      busy = true;
      discoverer.StartPoll();
      schedulePoll();
    }
  }
}

}  // namespace tandril::cli
