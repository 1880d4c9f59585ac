// tandril serve's requests, sent over a real connection to the real server (on the loopback,
// port chosen by the system) whose fleet is a fake one with hostile texts in it.
//
// What must hold: every request gets well-formed answers (status line, header lines, a body
// of exactly the length given, the security headers) or the connection closes; an HTML page
// never holds a hostile text unescaped, whether it came from the database or the request;
// and the server keeps serving: after each input, a plain request is answered.
//
// Each input is used as the bytes of a request (raw) and as a recipe (recipe.h) for one: a
// method, a path among the server's and around them, a query of its parameters with values
// in and out of range, percent-encodings, headers (too many, a body announced), versions,
// a second request pipelined behind the first.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "http_request_recipe.h"
#include "recipe.h"
#include "serve/fleet_source.h"
#include "serve/http_server.h"

namespace {

using tandril::fuzz::Lower;
using tandril::fuzz::Recipe;

[[noreturn]] void Finding(const char *what, std::string_view request, std::string_view answer) {
  std::fprintf(stderr, "serve_http_fuzz: %s\n  request: %.*s\n  answer: %.*s\n", what,
               static_cast<int>(request.size()), request.data(),
               static_cast<int>(std::min<std::size_t>(answer.size(), 2000)), answer.data());
  std::abort();
}

// A text no HTML page may show as it is: a tag and the quotes that end attributes.
constexpr std::string_view kHostile = "<zq\"'>";

FleetStatus Row(PeripheralId id, const char *host, const char *model, const char *display) {
  FleetStatus row{};
  row.fleet.peripheral.id = id;
  std::snprintf(row.fleet.host, sizeof row.fleet.host, "%s", host);
  std::snprintf(row.fleet.peripheral.name, sizeof row.fleet.peripheral.name, "%s", model);
  std::snprintf(row.fleet.peripheral.port, sizeof row.fleet.peripheral.port, "LPT%u", id % 3 + 1);
  std::snprintf(row.fleet.peripheral.type, sizeof row.fleet.peripheral.type, "Tandril");
  row.fleet.peripheral.firstSeen = 1000 + id;
  row.fleet.peripheral.lastSeen = 90000 + id;
  row.hasStatus = id % 2;
  row.status.since = 80000;
  row.status.until = 95000;
  row.status.present = DB_STATUS_CODE | DB_STATUS_ONLINE | DB_STATUS_DISPLAY;
  row.status.code = id % 2 != 0 ? 40022 : 10001;
  row.status.online = 1;
  std::snprintf(row.status.display, sizeof row.status.display, "%s", display);
  return row;
}

// The fleet: three hosts, texts with markup, control characters and bytes above 0x7f.
class HostileFleet final : public tandril::serve::FleetSource {
 public:
  HostileFleet() {
    auto made = std::make_shared<tandril::serve::Snapshot>();
    made->rows = {
        Row(1, "alpha", "ZQ Marlin", "00 READY"),
        Row(2, "alpha", "<zq\"'>model", "<zq\"'> JAM\x1b[2J"),
        Row(3, "b<zq\"'>ta", "Brevant\xff\xfe 7", "\xe2\x82\xac ok"),
        Row(4294967295u, "gamma\n&amp;", "&lt;zq", "%3Czq"),
    };
    made->readAt = 100000;
    snapshot_ = made;
  }
  std::shared_ptr<const tandril::serve::Snapshot> Fleet() override { return snapshot_; }
  // A history and readings with a replaced counter among them, and an inventory of hostile
  // texts; every other printer's are still on their way.
  std::shared_ptr<const tandril::serve::PeripheralDetail> Detail(PeripheralId id) override {
    if (id % 2 == 0) {
      return nullptr;
    }
    auto detail = std::make_shared<tandril::serve::PeripheralDetail>();
    detail->readAt = 99990;
    for (int i = 0; i < 3; ++i) {
      StatusRecord record = Row(id, "", "", i == 1 ? "<zq\"'>" : "PAPER OUT").status;
      record.since = 70000 + i * 1000;
      record.until = record.since + 500;
      detail->history.push_back(record);
    }
    for (int i = 0; i < 3; ++i) {
      CounterReading reading{};
      reading.since = 99000 - i * 9000;
      reading.until = reading.since + 100;
      reading.pages = i == 0 ? 4 : 1000 - static_cast<uint64_t>(i);
      reading.flags = i == 0 ? DB_COUNTER_RESET : 0;
      reading.added = i == 0 ? 0 : 1;
      detail->counters.push_back(reading);
    }
    Inventory made{};
    std::snprintf(made.model, sizeof made.model, "%s", "<zq\"'>model");
    std::snprintf(made.serial, sizeof made.serial, "%s", "SN\x1b[2J");
    std::snprintf(made.deviceId, sizeof made.deviceId, "%s", "MDL:<b>;SN:\xff;");
    std::snprintf(made.config, sizeof made.config, "%s", "DUPLEX\n<script>\n");
    made.ignored = DB_QUERY_CONFIG;
    detail->inventory = made;
    return detail;
  }
  // The database has not answered for a while: the pages say so.
  int64_t UnansweredSince() override { return 99900; }
  tandril::serve::LocalPort Local(const FleetStatus &) override {
    return {"pid 7 (<zq\"'>, user lp)", {"queue<b>", "q2"}};
  }
  int64_t Now() override { return 100000; }

 private:
  std::shared_ptr<const tandril::serve::Snapshot> snapshot_;
};

struct Server {
  HostileFleet fleet;
  std::unique_ptr<tandril::serve::HttpServer> http;
  sockaddr_in address{};
};

Server *g_server = nullptr;

// The server's idle time: a connection that sends nothing this long is closed.
constexpr std::chrono::seconds kIdle{1};

void StartServer() {
  g_server = new Server;  // lives as long as the process: the server's threads use it
  const int listening = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  g_server->address.sin_family = AF_INET;
  g_server->address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof g_server->address;
  if (listening < 0 ||
      bind(listening, reinterpret_cast<sockaddr *>(&g_server->address), length) != 0 ||
      listen(listening, 64) != 0 ||
      getsockname(listening, reinterpret_cast<sockaddr *>(&g_server->address), &length) != 0) {
    std::perror("serve_http_fuzz: listen");
    std::abort();
  }
  tandril::serve::ServerLimits limits;
  limits.threads = 2;
  limits.idleSeconds = static_cast<unsigned>(kIdle.count());
  auto started = tandril::serve::HttpServer::Start(listening, g_server->fleet, limits);
  if (!started) {
    std::fprintf(stderr, "serve_http_fuzz: %s\n", started.error().message.c_str());
    std::abort();
  }
  g_server->http = std::move(*started);
}

// How many whole answers `answer` holds so far (heads as for CheckAnswers).
std::size_t WholeAnswers(std::string_view answer, const std::vector<bool> &heads) {
  std::size_t count = 0;
  while (true) {
    const std::size_t end = answer.find("\r\n\r\n");
    if (end == std::string_view::npos) {
      return count;
    }
    const std::string_view block = answer.substr(0, end + 4);
    const std::string top = Lower(answer.substr(0, end + 2));
    answer.remove_prefix(end + 4);
    if (answer.starts_with(block)) {
      answer.remove_prefix(block.size());  // the library's doubled refusal (see CheckAnswers)
    }
    if (top.size() > 9 && top[9] == '1') {
      continue;  // 100 Continue
    }
    std::size_t length = 0;
    if (const std::size_t at = top.find("\r\ncontent-length:"); at != std::string::npos) {
      length = std::strtoul(top.c_str() + at + 17, nullptr, 10);
    }
    const std::size_t body = count < heads.size() && heads[count] ? 0 : length;
    if (answer.size() < body) {
      return count;
    }
    answer.remove_prefix(body);
    ++count;
  }
}

// Sends request, half-closes, and reads until the server closes or has answered `expected`
// requests. False when it did neither within five times the server's idle time.
bool Exchange(std::string_view request, std::size_t expected, const std::vector<bool> &heads,
              std::string *answer) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0 || connect(fd, reinterpret_cast<const sockaddr *>(&g_server->address),
                        sizeof g_server->address) != 0) {
    Finding("the server takes no connection", request, "");
  }
  for (std::size_t sent = 0; sent < request.size();) {
    const ssize_t n = send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) {
      break;  // the server closed early: what it said is still there to read
    }
    sent += static_cast<std::size_t>(n);
  }
  shutdown(fd, SHUT_WR);
  answer->clear();
  const auto until = std::chrono::steady_clock::now() + 5 * kIdle;
  bool done = false;
  while (!done && std::chrono::steady_clock::now() < until) {
    pollfd entry{fd, POLLIN, 0};
    if (poll(&entry, 1, 100) <= 0) {
      continue;
    }
    char buffer[8192];
    const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) {
      done = true;
    } else {
      answer->append(buffer, static_cast<std::size_t>(n));
      done = WholeAnswers(*answer, heads) >= expected;
    }
  }
  close(fd);
  return done;
}

// Where the first request starts, as the HTTP library reads it: it skips the lines before a
// request line that it takes for empty, and it reads a line as a C string, so a line that
// begins with a zero byte is empty to it too. npos when no request line follows.
std::size_t FirstRequestLine(std::string_view raw) {
  std::size_t at = 0;
  while (at < raw.size()) {
    const std::size_t end = raw.find('\n', at);
    if (end == std::string_view::npos) {
      return raw[at] == '\0' ? std::string_view::npos : at;
    }
    const std::string_view line = raw.substr(at, end - at);
    if (!line.empty() && line != "\r" && line[0] != '\0') {
      return at;
    }
    at = end + 1;
  }
  return std::string_view::npos;
}

// Statuses only this server's own code answers with: they carry its headers. The HTTP
// library answers malformed requests itself (400, 413, 414, 431, 505), without them.
bool IsOurs(int status) {
  return status == 200 || status == 404 || status == 405;
}

// Reads the answers in `answer` one after the other; each must be whole. heads[i] says
// whether the i-th request was a HEAD (its answer has no body); with `all` false only the
// first answer is read. Returns how many were read.
std::size_t CheckAnswers(std::string_view request, std::string_view answer,
                         const std::vector<bool> &heads, bool all = true) {
  std::size_t count = 0;
  std::string_view rest = answer;
  while (!rest.empty() && (all || count == 0)) {
    const std::size_t end = rest.find("\r\n\r\n");
    if (end == std::string_view::npos || !rest.starts_with("HTTP/1.")) {
      Finding("an answer is not whole", request, answer);
    }
    const std::string_view top = rest.substr(0, end + 2);
    const std::size_t lineEnd = top.find("\r\n");
    const std::string_view statusLine = top.substr(0, lineEnd);
    const bool digits = statusLine.size() >= 12 && statusLine[9] >= '1' && statusLine[9] <= '5' &&
                        statusLine[10] >= '0' && statusLine[10] <= '9' && statusLine[11] >= '0' &&
                        statusLine[11] <= '9';
    if (!digits || statusLine[8] != ' ' || (statusLine.size() > 12 && statusLine[12] != ' ')) {
      Finding("an answer's status line is malformed", request, answer);
    }
    const int status = std::atoi(std::string(statusLine.substr(9, 3)).c_str());
    std::map<std::string, std::string> headers;
    for (std::string_view lines = top.substr(lineEnd + 2); !lines.empty();) {
      const std::size_t next = lines.find("\r\n");
      const std::string_view line = lines.substr(0, next);
      const std::size_t colon = line.find(':');
      if (colon == std::string_view::npos || colon == 0) {
        Finding("an answer's header line is malformed", request, answer);
      }
      std::string_view value = line.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') {
        value.remove_prefix(1);
      }
      headers[Lower(line.substr(0, colon))] = std::string(value);
      lines.remove_prefix(next + 2);
    }
    const std::string_view block = rest.substr(0, end + 4);
    rest.remove_prefix(end + 4);
    // The server's own answers carry its headers; the library's refusals do not.
    const bool ours = IsOurs(status) || headers.contains("content-security-policy");
    if (!ours && rest.starts_with(block)) {
      // The HTTP library (0.9.75) sends its own refusal of a malformed header (a bad
      // Content-Length) with its status line and headers twice; it closes right after.
      rest.remove_prefix(block.size());
    }
    if (status < 200) {
      continue;  // 100 Continue: the real answer follows
    }
    if (IsOurs(status)) {
      for (const char *name : {"content-security-policy", "x-content-type-options",
                               "x-frame-options", "content-type", "cache-control"}) {
        if (!headers.contains(name)) {
          Finding("an answer lacks a header every answer has", request, answer);
        }
      }
    }
    std::size_t length = 0;
    if (const auto found = headers.find("content-length"); found != headers.end()) {
      length = std::strtoul(found->second.c_str(), nullptr, 10);
    }
    std::size_t bodySize = count < heads.size() && heads[count] ? 0 : length;
    if (bodySize == 0 && !ours && rest.size() == length) {
      // The library's own refusal of a HEAD keeps its body; it closes right after, so the
      // stream still ends where the answer does.
      bodySize = length;
    }
    if (rest.size() < bodySize) {
      Finding("an answer's body is shorter than it says", request, answer);
    }
    const std::string_view body = rest.substr(0, bodySize);
    if (headers["content-type"].starts_with("text/html") &&
        (body.find("<zq") != std::string_view::npos ||
         body.find("\"zq") != std::string_view::npos ||
         body.find("'zq") != std::string_view::npos)) {
      Finding("a page shows a hostile text unescaped", request, answer);
    }
    rest.remove_prefix(bodySize);
    ++count;
  }
  return count;
}

void CheckStillServing() {
  const std::string canary =
      "GET /api/hosts HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
  std::string answer;
  if (!Exchange(canary, 1, {false}, &answer) || !answer.starts_with("HTTP/1.1 200") ||
      CheckAnswers(canary, answer, {false}) != 1) {
    Finding("the server stopped serving", canary, answer);
  }
}

// Bytes that hold no request line get no answer: the server closes the connection once its
// idle time has passed. Shown once here, so that inputs of that kind need not wait it out.
void CheckJunkIsClosed() {
  const std::string junk("\0\x80junk\r\n\r\n", 10);
  std::string answer;
  if (!Exchange(junk, 1, {false}, &answer) || !answer.empty()) {
    Finding("bytes without a request were not closed after the idle time", junk, answer);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  StartServer();
  CheckJunkIsClosed();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  // The raw bytes end the header block, so the server need not wait out its idle time for
  // the rest; one input in 256 (by its size) goes as it is, and is waited for.
  std::string raw(reinterpret_cast<const char *>(data), size);
  if (size % 256 != 0) {
    raw += "\r\n\r\n";
  }
  std::string answer;
  const std::size_t first = FirstRequestLine(raw);
  if (first != std::string::npos) {
    const bool head = std::string_view(raw).substr(first).starts_with("HEAD ");
    if (!Exchange(raw, 1, {head}, &answer)) {
      Finding("a request got neither an answer nor a close", raw, answer);
    }
    // Which of the raw requests after the first are HEADs is not known: with one about, only
    // the first answer is read.
    (void)CheckAnswers(raw, answer, {head}, raw.find("HEAD", first + 1) == std::string::npos);
  }
  Recipe recipe({data, size});
  std::vector<bool> heads(1);
  std::string request = tandril::fuzz::MakeRequest(recipe, heads[0]);
  if (recipe.Flip()) {
    heads.push_back(false);
    const bool bodyBefore = request.ends_with("hello");
    request += tandril::fuzz::MakeRequest(recipe, heads[1]);  // pipelined behind the first
    if (bodyBefore) {
      heads[1] = false;  // a body the server does not expect starts the next request's method
    }
  }
  if (!Exchange(request, heads.size(), heads, &answer)) {
    Finding("a request got neither an answer nor a close", request, answer);
  }
  (void)CheckAnswers(request, answer, heads);
  CheckStillServing();
  return 0;
}
