#include "serve/http_server.h"

#include <microhttpd.h>
#include <strings.h>
#include <sys/socket.h>

#include <future>
#include <string_view>
#include <thread>

#include "base/ascii_text.h"
#include "serve/request_deadlines.h"
#include "serve/router.h"

namespace tandril::serve {

struct HttpServer::State {
  State(FleetSource &source, const ServerLimits &limits, HostRule hosts)
      : source(source),
        limits(limits),
        hosts(std::move(hosts)),
        deadlines(limits.request, limits.headers, limits.crowdedHeaders, limits.crowd) {}
  FleetSource &source;
  ServerLimits limits;
  HostRule hosts;
  RequestDeadlines deadlines;
  MHD_Daemon *daemon = nullptr;
  bool stopped = false;
};

namespace {

using State = HttpServer::State;

int SocketOf(MHD_Connection *connection) {
  const MHD_ConnectionInfo *info =
      MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
  return info != nullptr ? info->connect_fd : -1;
}

void Notify(void *cls, MHD_Connection *connection, void ** /*socketContext*/,
            MHD_ConnectionNotificationCode code) {
  auto *state = static_cast<State *>(cls);
  const int socket = SocketOf(connection);
  if (code == MHD_CONNECTION_NOTIFY_STARTED) {
    state->deadlines.Start(socket, std::chrono::steady_clock::now());
  } else {
    state->deadlines.Forget(socket);
  }
}

void Completed(void *cls, MHD_Connection *connection, void ** /*requestContext*/,
               MHD_RequestTerminationCode /*code*/) {
  auto *state = static_cast<State *>(cls);
  state->deadlines.Start(SocketOf(connection), std::chrono::steady_clock::now());
}

MHD_Result CountHost(void *cls, MHD_ValueKind /*kind*/, const char *key, const char * /*value*/) {
  if (strcasecmp(key, MHD_HTTP_HEADER_HOST) == 0) {
    ++*static_cast<size_t *>(cls);
  }
  return MHD_YES;
}

// How many Host headers the request has.
size_t HostHeaders(MHD_Connection *connection) {
  size_t count = 0;
  (void)MHD_get_connection_values(connection, MHD_HEADER_KIND, &CountHost, &count);
  return count;
}

size_t CountValues(MHD_Connection *connection, MHD_ValueKind kind) {
  const int count = MHD_get_connection_values(connection, kind, nullptr, nullptr);
  return count > 0 ? static_cast<size_t>(count) : 0;
}

// Percent-decodes the path and the query in place, as the library would, except that %00 is
// left as it is: decoded, it would end the text early ("/%00" read as "/", the fleet page),
// while kept it names a path that is not there (404) or a filter that matches nothing.
size_t Unescape(void * /*cls*/, MHD_Connection * /*connection*/, char *text) {
  char *out = text;
  for (const char *in = text; *in != '\0';) {
    const int high = in[0] == '%' ? AsciiHexValue(in[1]) : -1;
    const int low = high >= 0 ? AsciiHexValue(in[2]) : -1;
    if (low >= 0 && (high | low) != 0) {
      *out++ = static_cast<char>(high << 4 | low);
      in += 3;
    } else {
      *out++ = *in++;
    }
  }
  *out = '\0';
  return static_cast<size_t>(out - text);
}

// What one answer's bytes live in until the library has sent them: its own text, then the
// text it shares with other answers (either may be empty).
struct Body {
  std::string own;
  std::shared_ptr<const std::string> shared;
};

void FreeBody(void *body) {
  delete static_cast<Body *>(body);
}

MHD_Result Send(MHD_Connection *connection, Page page, bool allowHeader = false) {
  // The library sends the page's own bytes and the shared ones and lets go of them when
  // done: no copy of a large answer is made.
  auto *body = new Body{std::move(page.body), std::move(page.sharedBody)};
  MHD_IoVec pieces[2];
  unsigned count = 0;
  if (!body->own.empty()) {
    pieces[count++] = MHD_IoVec{body->own.data(), body->own.size()};
  }
  if (body->shared && !body->shared->empty()) {
    pieces[count++] = MHD_IoVec{body->shared->data(), body->shared->size()};
  }
  MHD_Response *response = MHD_create_response_from_iovec(pieces, count, &FreeBody, body);
  if (response == nullptr) {
    delete body;
    return MHD_NO;
  }
  MHD_add_response_header(response, "Content-Type", page.contentType.c_str());
  MHD_add_response_header(response, "Content-Security-Policy", kContentSecurityPolicy);
  MHD_add_response_header(response, "X-Content-Type-Options", "nosniff");
  MHD_add_response_header(response, "X-Frame-Options", "DENY");
  MHD_add_response_header(response, "Referrer-Policy", "no-referrer");
  MHD_add_response_header(response, "Cache-Control",
                          page.cacheable ? "public, max-age=3600" : "no-store");
  if (allowHeader) {
    MHD_add_response_header(response, "Allow", "GET, HEAD");
  }
  const MHD_Result queued =
      MHD_queue_response(connection, static_cast<unsigned>(page.status), response);
  MHD_destroy_response(response);
  return queued;
}

MHD_Result Answer(void *cls, MHD_Connection *connection, const char *url, const char *method,
                  const char *version, const char * /*upload*/, size_t *uploadSize,
                  void **requestContext) {
  auto *state = static_cast<State *>(cls);
  // The first call comes with the headers: a request that must be refused is answered at
  // once (its connection then closes); a good one is answered on the second call, when the
  // library knows there is no body and the connection may stay open.
  static int headersSeen;
  static int answered;
  if (*requestContext == &answered) {
    *uploadSize = 0;  // a body sent after a refusal is dropped
    return MHD_YES;
  }
  const bool first = *requestContext == nullptr;
  *requestContext = &headersSeen;
  if (first) {
    state->deadlines.HeadersIn(SocketOf(connection));
    const std::string_view verb = method;
    Page refusal;
    if (verb != "GET" && verb != "HEAD") {
      *requestContext = &answered;
      return Send(connection, ErrorPage(405, "This server only shows: GET and HEAD."), true);
    }
    const char *host = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, "Host");
    const char *length = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, "Content-Length");
    const char *chunked =
        MHD_lookup_connection_value(connection, MHD_HEADER_KIND, "Transfer-Encoding");
    if (CountValues(connection, MHD_HEADER_KIND) > state->limits.headerFields) {
      refusal = ErrorPage(431, "The request has too many header fields.");
    } else if (std::string_view(version) == MHD_HTTP_VERSION_1_1 && host == nullptr) {
      refusal = ErrorPage(400, "The request names no host (a Host header).");
    } else if (HostHeaders(connection) > 1) {
      refusal = ErrorPage(400, "The request names more than one host.");
    } else if (host != nullptr && !HostAllowed(state->hosts, host)) {
      // A page elsewhere that reached this server under a name of its own reads nothing.
      refusal = ErrorPage(421,
                          "This server answers only for its own address, localhost and the "
                          "names given with --allow-host.");
    } else if ((length != nullptr && std::string_view(length) != "0") || chunked != nullptr) {
      refusal = ErrorPage(413, "A request to this server has no body.");
    } else if (CountValues(connection, MHD_GET_ARGUMENT_KIND) > state->limits.queryFields) {
      refusal = ErrorPage(400, "The request has too many query parameters.");
    } else {
      return MHD_YES;
    }
    *requestContext = &answered;
    return Send(connection, refusal);
  }
  *requestContext = &answered;
  const QueryLookup query = [connection](std::string_view name) -> std::optional<std::string> {
    const char *value = nullptr;
    size_t size = 0;
    if (MHD_lookup_connection_value_n(connection, MHD_GET_ARGUMENT_KIND, name.data(), name.size(),
                                      &value, &size) != MHD_YES) {
      return std::nullopt;
    }
    return value != nullptr ? std::string(value, size) : std::string();
  };
  try {
    return Send(connection, Route(url, query, state->source));
  } catch (...) {
    // Out of memory while making the page: a short answer, and the server goes on.
    return Send(connection, ErrorPage(500, "The page could not be made."));
  }
}

}  // namespace

HttpServer::HttpServer(std::unique_ptr<State> state) : state_(std::move(state)) {}

HttpServer::~HttpServer() {
  if (state_ && !state_->stopped) {
    (void)Stop(std::chrono::milliseconds(1000));
  }
}

host::Result<std::unique_ptr<HttpServer>> HttpServer::Start(int listenSocket, FleetSource &source,
                                                            const ServerLimits &limits) {
  auto state =
      std::make_unique<State>(source, limits, HostRuleFor(listenSocket, limits.allowedHosts));
  // The library's strict mode (1) adds only its own refusal of an HTTP/1.1 request without
  // Host, and that refusal goes out as two status lines and a body, which no client can read:
  // Answer refuses such a request itself.
  state->daemon = MHD_start_daemon(
      MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_EPOLL | MHD_USE_ITC, 0, nullptr, nullptr, &Answer,
      state.get(), MHD_OPTION_LISTEN_SOCKET, listenSocket, MHD_OPTION_CONNECTION_LIMIT,
      limits.connections, MHD_OPTION_PER_IP_CONNECTION_LIMIT, limits.perAddress,
      MHD_OPTION_CONNECTION_TIMEOUT, limits.idleSeconds, MHD_OPTION_CONNECTION_MEMORY_LIMIT,
      limits.connectionMemory, MHD_OPTION_THREAD_POOL_SIZE, limits.threads,
      MHD_OPTION_STRICT_FOR_CLIENT, 0, MHD_OPTION_NOTIFY_CONNECTION, &Notify, state.get(),
      MHD_OPTION_NOTIFY_COMPLETED, &Completed, state.get(), MHD_OPTION_UNESCAPE_CALLBACK, &Unescape,
      nullptr, MHD_OPTION_END);
  if (state->daemon == nullptr) {
    return host::Error{host::ErrorKind::kFailed, "cannot start the HTTP server"};
  }
  return std::unique_ptr<HttpServer>(new HttpServer(std::move(state)));
}

void HttpServer::Tick() {
  // shutdown, not close: the library still owns the descriptor and closes it itself, after
  // it has been forgotten here.
  state_->deadlines.Sweep(std::chrono::steady_clock::now(),
                          [](int socket) { (void)shutdown(socket, SHUT_RDWR); });
}

bool HttpServer::Stop(std::chrono::milliseconds within) {
  state_->stopped = true;
  MHD_Daemon *daemon = state_->daemon;
  std::packaged_task<void()> stop([daemon] { MHD_stop_daemon(daemon); });
  std::future<void> done = stop.get_future();
  std::thread stopper(std::move(stop));
  if (done.wait_for(within) == std::future_status::ready) {
    stopper.join();
    return true;
  }
  // The library's threads may still call in: what they use stays, and the caller exits.
  stopper.detach();
  (void)state_.release();
  return false;
}

}  // namespace tandril::serve
