#include "serve/serve.h"

#include <malloc.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>

#include "serve/fleet_source.h"
#include "serve/http_server.h"

namespace tandril::serve {

bool RunServe(const ListenAddress &where, std::string *error) {
  // The stop signals are taken here by sigtimedwait; every thread started from now on
  // inherits the mask, so none of them is interrupted by one.
  sigset_t stops;
  sigemptyset(&stops);
  sigaddset(&stops, SIGTERM);
  sigaddset(&stops, SIGINT);
  if (pthread_sigmask(SIG_BLOCK, &stops, nullptr) != 0) {
    *error = "cannot block the stop signals";
    return false;
  }
  (void)signal(SIGPIPE, SIG_IGN);
  // Every worker thread would otherwise keep an allocator arena of its own, each holding on
  // to the memory of the largest answers it made: two are plenty for a few page threads.
  (void)mallopt(M_ARENA_MAX, kMallocArenas);

  std::string shown;
  UniqueFd socket = Listen(where, &shown, error);
  if (!socket.valid()) {
    return false;
  }
  std::unique_ptr<FleetSource> source = DatabaseSource();
  std::unique_ptr<HttpServer> server =
      HttpServer::Start(socket.get(), *source, ServerLimits{}, error);
  if (!server) {
    return false;
  }
  // The library closes the socket when it stops.
  (void)socket.release();
  std::printf("listening on %s\n", shown.c_str());
  std::fflush(stdout);

  const timespec tick{0, static_cast<long>(kTickEvery.count()) * 1000000L};
  for (;;) {
    const int signal = sigtimedwait(&stops, nullptr, &tick);
    if (signal == SIGTERM || signal == SIGINT) {
      break;
    }
    server->Tick();
  }
  if (!server->Stop(kStopWithin)) {
    // A request still waits for the database: nothing is written here, so leave it.
    std::fflush(stdout);
    _exit(0);
  }
  if (!where.unixPath.empty()) {
    (void)unlink(where.unixPath.c_str());
  }
  return true;
}

}  // namespace tandril::serve
