// The HTTP side, on the system's HTTP library: it parses requests and keeps connections; this
// file bounds them and turns each into a page. Only GET and HEAD without a body are taken.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "common/result.h"
#include "serve/fleet_source.h"
#include "serve/host_check.h"

struct MHD_Daemon;

namespace tandril::serve {

struct ServerLimits {
  // Idle connections cost the event loop nothing, so far more are kept than there are
  // threads; one address holds no more than perAddress of them, so that a client that opens
  // many and sends half a request each leaves room for everyone else.
  unsigned connections = 512;                // at once; more are refused
  unsigned perAddress = 32;                  // at once from one client address
  size_t connectionMemory = 32 * 1024;       // request line and headers of one request
  size_t headerFields = 64;                  // header lines in one request
  size_t queryFields = 32;                   // query parameters in one request
  unsigned idleSeconds = 10;                 // a connection that sends nothing this long is closed
  std::chrono::milliseconds request{15000};  // one request, from its first byte to its answer
  std::chrono::milliseconds headers{5000};   // its request line and headers, from the same moment
  // While more than crowd connections wait for their headers at once, theirs are due sooner.
  std::chrono::milliseconds crowdedHeaders{1000};
  size_t crowd = 64;
  unsigned threads = 4;
  std::vector<std::string> allowedHosts;  // names answered beside the address and localhost
};

// The headers every answer carries: no script but the site's own, nothing framed, nothing
// sniffed, no referrer.
inline constexpr const char *kContentSecurityPolicy =
    "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; "
    "connect-src 'self'; form-action 'self'; base-uri 'none'; frame-ancestors 'none'";

class HttpServer {
 public:
  // Serves on the listening socket (taken over) until Stop.
  [[nodiscard]] static host::Result<std::unique_ptr<HttpServer>> Start(int listenSocket,
                                                                       FleetSource &source,
                                                                       const ServerLimits &limits);
  ~HttpServer();

  // Cuts off connections whose request has taken longer than the limit. Call it a few times a
  // second.
  void Tick();

  // Stops taking connections and ends the ones open; false when that did not finish within
  // the time given (a request still waiting for the database), which the caller may then
  // leave behind by exiting.
  [[nodiscard]] bool Stop(std::chrono::milliseconds within);

  struct State;

 private:
  explicit HttpServer(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace tandril::serve
