#include "serve/serve.h"

#include <malloc.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>

#include "serve/fleet_source.h"
#include "serve/http_server.h"
#include "serve/microhttpd_calls.h"

namespace tandril::serve {

host::Result<void> RunServe(const ListenAddress &where,
                            const std::vector<std::string> &allowedHosts, const ServeHooks &hooks) {
  if (const std::string &missing = MicrohttpdMissing(); !missing.empty()) {
    return host::Error{host::ErrorKind::kFailed, missing};
  }
  // The stop signals are taken here by sigtimedwait; every thread started from now on
  // inherits the mask, so none of them is interrupted by one.
  sigset_t stops;
  sigemptyset(&stops);
  sigaddset(&stops, SIGTERM);
  sigaddset(&stops, SIGINT);
  if (pthread_sigmask(SIG_BLOCK, &stops, nullptr) != 0) {
    return host::Error{host::ErrorKind::kFailed, "cannot block the stop signals"};
  }
  (void)signal(SIGPIPE, SIG_IGN);
  // Every worker thread would otherwise keep an allocator arena of its own, each holding on
  // to the memory of the largest answers it made: two are plenty for a few page threads.
  (void)mallopt(M_ARENA_MAX, kMallocArenas);
  // The large blocks (snapshots, the metrics text, answers of the API, database results) are
  // mapped and given back whole when freed. Left to itself the allocator raises its mapping
  // threshold to the largest block freed so far, after which each refresh leaves megabytes
  // in the heap that the next does not reuse exactly.
  (void)mallopt(M_MMAP_THRESHOLD, kMallocMapThreshold);

  host::Result<Listening> listening = Listen(where);
  if (!listening) {
    return listening.error();
  }
  const std::unique_ptr<RefreshedSource> source = DatabaseSource(hooks.log);
  source->Start();
  ServerLimits limits;
  limits.allowedHosts = allowedHosts;
  host::Result<std::unique_ptr<HttpServer>> started =
      HttpServer::Start(listening->socket.get(), *source, limits);
  if (!started) {
    return started.error();
  }
  const std::unique_ptr<HttpServer> server = std::move(*started);
  // The library closes the socket when it stops.
  (void)listening->socket.release();
  hooks.listening(listening->shown);

  const timespec tick{0, static_cast<long>(kTickEvery.count()) * 1000000L};
  for (;;) {
    const int signal = sigtimedwait(&stops, nullptr, &tick);
    if (signal == SIGTERM || signal == SIGINT) {
      break;
    }
    server->Tick();
  }
  // The refresher first: requests waiting for a read return at once, so the server's own
  // stop is not held up by them.
  const bool refresherEnded = source->Stop(kRefresherStopWithin);
  if (!server->Stop(kStopWithin) || !refresherEnded) {
    // A read still waits for the database (or a request for the library): nothing is
    // written here, so leave them.
    if (!where.unixPath.empty()) {
      (void)unlink(where.unixPath.c_str());
    }
    std::fflush(stdout);
    _exit(0);
  }
  if (!where.unixPath.empty()) {
    (void)unlink(where.unixPath.c_str());
  }
  return {};
}

}  // namespace tandril::serve
