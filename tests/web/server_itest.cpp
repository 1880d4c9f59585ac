// The real `tandril serve` against a database: its answers match what the database holds,
// hostile and oversized requests get short 4xx answers and the server goes on, SIGTERM ends
// it within a second, and a Unix socket serves the same.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "support/vprinter_mount.h"
#include "tandril/peridb_host.h"
#include "web/web_support.h"

namespace tandril::webtest {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using testsupport::TestEnvironment;

// A model name that would run as markup if a page wrote it unescaped. It has no double quote or
// backslash, so JSON can carry it unchanged and the one constant serves the page checks and the
// API checks.
constexpr const char *kHostile = "<img src=x onerror=alert(1)>";

// Builds a status as a query of the printer would leave it. present names the fields that carry a
// value; the lines bit is left out, which is why the API is later expected to give null for lines.
// since stays 0 here, yet the tests expect the stored entry to start at its own until.
StatusRecord Answer(int64_t at, uint32_t code, bool online, const char *display) {
  StatusRecord status{};
  status.until = at;
  status.present = DB_STATUS_CODE | DB_STATUS_ONLINE | DB_STATUS_DISPLAY;
  status.code = code;
  status.online = online ? 1 : 0;
  std::snprintf(status.display, sizeof status.display, "%s", display);
  std::snprintf(status.heldBy, sizeof status.heldBy, "tandril status");
  return status;
}

// gtest makes a new fixture for each test, and each starts with marlin_ holding two statuses and
// hostile_ holding none. The ids and rows_ outlive DBClose and are what the server's answers are
// compared with.
class ServeServer : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(DBOpen(env_.dbPath().c_str()), DB_OK) << DBLastError();
    marlin_ = DBAddEntry(0, "ZQ Marlin", "LPT1", "Tandril");
    hostile_ = DBAddEntry(0, kHostile, "LPT2", "Tandril");
    ASSERT_NE(marlin_, 0u) << DBLastError();
    ASSERT_NE(hostile_, 0u) << DBLastError();
    // Oldest first. The second differs from the first in code, online and display, so the tests
    // expect two history entries: paper-out at 2000 as the current status and ready at 1000 behind
    // it.
    const StatusRecord answers[] = {Answer(1000, 10001, true, "00 READY"),
                                    Answer(2000, 41038, false, "PAPER OUT")};
    for (const StatusRecord &answer : answers) {
      ASSERT_EQ(DBRecordStatus(marlin_, &answer), DB_OK) << DBLastError();
    }
    // The first call has no room for rows and only reports how many there are; the second fills a
    // vector of exactly that size.
    uint32_t total = 0;
    ASSERT_EQ(DBListFleetStatus(nullptr, 0, &total), DB_OK);
    rows_.resize(total);
    ASSERT_EQ(DBListFleetStatus(rows_.data(), total, &total), DB_OK);
    DBClose();
  }

  TestEnvironment env_;
  PeripheralId marlin_ = 0;
  PeripheralId hostile_ = 0;
  std::vector<FleetStatus> rows_;
};

TEST_F(ServeServer, TheApiAnswersWhatTheDatabaseHolds) {
  ServeProcess serve({"--listen", "127.0.0.1:0"});
  ASSERT_TRUE(serve.ok()) << serve.Log();
  EXPECT_THAT(serve.url(), ::testing::StartsWith("http://127.0.0.1:"));

  const HttpAnswer list = Get(serve.url(), "/api/peripherals");
  ASSERT_EQ(list.status, 200) << list.head;
  EXPECT_THAT(list.head, HasSubstr("Content-Type: application/json"));
  EXPECT_THAT(list.head, HasSubstr("Cache-Control: no-store"));
  EXPECT_THAT(list.body, HasSubstr("{\"total\":" + std::to_string(rows_.size()) + ","));
  for (const FleetStatus &row : rows_) {
    const PeripheralRecord &p = row.fleet.peripheral;
    SCOPED_TRACE(p.id);
    // Texts as the command's --json writes them; these are plain ASCII apart from the quote.
    EXPECT_THAT(list.body, HasSubstr("{\"id\":" + std::to_string(p.id) + ",\"host\":\"" +
                                     row.fleet.host + "\",\"model\":\"" + p.name +
                                     "\",\"port\":\"" + p.port + "\",\"type\":\"" + p.type +
                                     "\",\"firstSeen\":" + std::to_string(p.firstSeen) +
                                     ",\"lastSeen\":" + std::to_string(p.lastSeen) + ","));
  }
  EXPECT_THAT(list.body,
              HasSubstr("\"status\":{\"since\":2000,\"until\":2000,\"state\":"
                        "\"paper-out\",\"code\":41038,\"display\":\"PAPER OUT\","
                        "\"online\":false,\"lines\":null,\"heldBy\":\"tandril status\"}"));

  const HttpAnswer one = Get(serve.url(), "/api/peripherals/" + std::to_string(marlin_));
  ASSERT_EQ(one.status, 200);
  EXPECT_THAT(one.body, HasSubstr("\"history\":[{\"since\":2000,\"until\":2000,"));
  EXPECT_THAT(one.body, HasSubstr("},{\"since\":1000,\"until\":1000,\"state\":\"ready\","));

  const HttpAnswer hosts = Get(serve.url(), "/api/hosts");
  EXPECT_THAT(hosts.body, HasSubstr(std::string("{\"hosts\":[{\"host\":\"") + rows_[0].fleet.host +
                                    "\",\"peripherals\":2,"));

  // The metrics: this scrape's ages first, then the fleet's text that scrapes share, sent
  // as one body of the length the head says.
  const HttpAnswer metrics = Get(serve.url(), "/metrics");
  ASSERT_EQ(metrics.status, 200);
  EXPECT_THAT(metrics.body, ::testing::StartsWith("# HELP tandril_snapshot_age_seconds "));
  EXPECT_THAT(metrics.body,
              HasSubstr("\ntandril_database_up 1\n# HELP tandril_database_unanswered"));
  EXPECT_THAT(metrics.body, HasSubstr("\ntandril_peripherals{state=\"paper-out\"} 1\n"));
  EXPECT_THAT(metrics.head, HasSubstr("Content-Length: " + std::to_string(metrics.body.size())));

  // The page shows the model as text, and no page or header names the database.
  const HttpAnswer page = Get(serve.url(), "/");
  ASSERT_EQ(page.status, 200);
  EXPECT_THAT(page.body, HasSubstr("&lt;img src=x onerror=alert(1)&gt;"));
  EXPECT_THAT(page.body, Not(HasSubstr(kHostile)));
  for (const char *path : {"/", "/api/peripherals", "/api/hosts", "/metrics", "/host?name=x",
                           "/peripheral/1", "/nothing"}) {
    const HttpAnswer answer = Get(serve.url(), path);
    EXPECT_THAT(answer.head + answer.body, Not(HasSubstr(env_.dir()))) << path;
    EXPECT_THAT(answer.head, HasSubstr("Content-Security-Policy: default-src 'none'")) << path;
    EXPECT_THAT(answer.head, HasSubstr("X-Content-Type-Options: nosniff")) << path;
  }
}

// SetUp gives hostile_ no status, so the record added here is its only one and decides what is
// shown for it.
TEST_F(ServeServer, RecordedPaperOutLinesShowOnThePagesAndInTheApi) {
  // A printer without PJL: a job recorded its port's lines alone.
  StatusRecord lines{};
  lines.until = 3000;
  // Only the lines bit is set, so code, display and online must come out as null rather than as 0
  // or empty text, and the state has to follow from the paper-out line alone.
  lines.present = DB_STATUS_LINES;
  lines.lines = DB_LINE_PAPER_OUT;
  std::snprintf(lines.heldBy, sizeof lines.heldBy, "cups job 3");
  // SetUp closed the database, so it is opened again for this one record and closed before the
  // server starts.
  ASSERT_EQ(DBOpen(env_.dbPath().c_str()), DB_OK) << DBLastError();
  ASSERT_EQ(DBRecordStatus(hostile_, &lines), DB_OK) << DBLastError();
  DBClose();

  ServeProcess serve({"--listen", "127.0.0.1:0"});
  ASSERT_TRUE(serve.ok()) << serve.Log();
  const std::string id = std::to_string(hostile_);
  const HttpAnswer fleet = Get(serve.url(), "/");
  ASSERT_EQ(fleet.status, 200);
  // Cuts out this printer's table row, from its data-id to the end of the row. The other printer
  // is out of paper too, so a search of the whole page could match the wrong one.
  const std::size_t row = fleet.body.find("data-id=\"" + id + "\"");
  ASSERT_NE(row, std::string::npos) << fleet.body;
  const std::string rowHtml = fleet.body.substr(row, fleet.body.find("</tr>", row) - row);
  EXPECT_THAT(rowHtml, HasSubstr("<td>paper out</td><td>cups job 3</td>"));
  EXPECT_THAT(rowHtml, HasSubstr("s-paper-out"));

  const HttpAnswer page = Get(serve.url(), "/peripheral/" + id);
  ASSERT_EQ(page.status, 200);
  EXPECT_THAT(page.body, HasSubstr("lines paper out"));  // the last status's summary
  EXPECT_THAT(page.body, HasSubstr("<td>paper out</td><td>cups job 3</td></tr>"));

  const HttpAnswer api = Get(serve.url(), "/api/peripherals/" + id);
  ASSERT_EQ(api.status, 200);
  EXPECT_THAT(api.body, HasSubstr("\"state\":\"paper-out\",\"code\":null,\"display\":null,"
                                  "\"online\":null,\"lines\":{\"paperOut\":true,"
                                  "\"offline\":false,\"error\":false,\"busy\":false},"
                                  "\"heldBy\":\"cups job 3\"}"));
}

TEST_F(ServeServer, BadRequestsGetShortRefusalsAndTheServerGoesOn) {
  ServeProcess serve({"--listen", "127.0.0.1:0"});
  ASSERT_TRUE(serve.ok()) << serve.Log();
  const std::string manyHeaders = [] {
    std::string headers;
    for (int i = 0; i < 80; ++i) {
      headers += "X-H" + std::to_string(i) + ": v\r\n";
    }
    return headers;
  }();
  const std::string manyArguments = [] {
    std::string query = "/?";
    for (int i = 0; i < 40; ++i) {
      query += "a" + std::to_string(i) + "=1&";
    }
    return query;
  }();
  struct Case {
    const char *what;
    std::string request;
    int status;
  };
  const Case cases[] = {
      {"not HTTP", "HELLO THERE\r\n\r\n", 400},
      {"no Host", "GET / HTTP/1.1\r\n\r\n", 400},
      {"a method that writes", "DELETE /api/peripherals/1 HTTP/1.1\r\nHost: localhost\r\n\r\n",
       405},
      {"a body", "POST / HTTP/1.1\r\nHost: localhost\r\nContent-Length: 5\r\n\r\nhello", 405},
      {"a body on GET", "GET / HTTP/1.1\r\nHost: localhost\r\nContent-Length: 5\r\n\r\nhello", 413},
      {"a chunked body",
       "GET / HTTP/1.1\r\nHost: localhost\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 413},
      {"too many headers", "GET / HTTP/1.1\r\nHost: localhost\r\n" + manyHeaders + "\r\n", 431},
      {"a huge header",
       "GET / HTTP/1.1\r\nHost: localhost\r\nX-Big: " + std::string(40000, 'a') + "\r\n\r\n", 431},
      {"a huge URL",
       "GET /?model=" + std::string(40000, 'm') + " HTTP/1.1\r\nHost: localhost\r\n\r\n", 414},
      {"too many query parameters", "GET " + manyArguments + " HTTP/1.1\r\nHost: localhost\r\n\r\n",
       400},
      {"a bad filter", "GET /?state=%3Cb%3E HTTP/1.1\r\nHost: localhost\r\n\r\n", 400},
      {"a NUL in the path", "GET /%00 HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n",
       404},
      {"a NUL after a page's path",
       "GET /metrics%00x HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n", 404},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const HttpAnswer answer = SendRaw(serve.url(), c.request);
    EXPECT_EQ(answer.status, c.status) << answer.head;
    EXPECT_LT(answer.body.size(), 1000u);
    EXPECT_THAT(answer.body, Not(HasSubstr("<b>")));
    EXPECT_THAT(answer.body, Not(HasSubstr("HTTP/1."))) << "one answer, not two";
    EXPECT_EQ(Get(serve.url(), "/api/hosts").status, 200) << "after " << c.what;
  }
  EXPECT_THAT(SendRaw(serve.url(), "POST / HTTP/1.1\r\nHost: localhost\r\n\r\n").head,
              HasSubstr("Allow: GET, HEAD"));

  // Clients that send half a request and wait hold a connection each, not the server.
  std::vector<int> idle;
  for (int i = 0; i < 16; ++i) {
    idle.push_back(OpenConnection(serve.url()));
    ASSERT_GE(idle.back(), 0);
    ASSERT_GT(send(idle.back(), "GET / HTTP/1.1\r\nHo", 19, MSG_NOSIGNAL), 0);
  }
  EXPECT_EQ(Get(serve.url(), "/").status, 200);
  EXPECT_TRUE(serve.pid() > 0 && kill(serve.pid(), 0) == 0);
  for (const int fd : idle) {
    close(fd);
  }
}

// A page elsewhere that gets a browser to reach this server under its own name (DNS
// rebinding) reads nothing; the server's own address, localhost and the names given with
// --allow-host are answered.
TEST_F(ServeServer, OnlyRequestsThatNameThisServerAreAnswered) {
  ServeProcess serve({"--listen", "127.0.0.1:0", "--allow-host", "printers.example.org"});
  ASSERT_TRUE(serve.ok()) << serve.Log();
  const std::string url = serve.url();
  const std::string port = url.substr(url.rfind(':') + 1, url.size() - url.rfind(':') - 2);
  struct Case {
    std::string host;
    int status;
  };
  const Case cases[] = {
      {"attacker.example", 421},
      {"attacker.example:" + port, 421},
      {"127.0.0.1.nip.example", 421},
      {"127.0.0.1:" + port, 200},
      {"localhost:" + port, 200},
      {"Printers.Example.ORG", 200},
      // Two names: a proxy in front may go by the other one.
      {"localhost\r\nHost: attacker.example", 400},
      {"attacker.example\r\nHost: localhost", 400},
  };
  for (const Case &c : cases) {
    for (const char *path : {"/api/peripherals", "/", "/metrics", "/static/style.css"}) {
      SCOPED_TRACE(c.host + " " + path);
      const HttpAnswer answer =
          SendRaw(serve.url(), std::string("GET ") + path + " HTTP/1.1\r\nHost: " + c.host +
                                   "\r\nConnection: close\r\n\r\n");
      EXPECT_EQ(answer.status, c.status) << answer.head;
      if (c.status != 200) {
        EXPECT_THAT(answer.body, Not(HasSubstr("peripherals\"")));
        EXPECT_THAT(answer.head, HasSubstr("X-Frame-Options: DENY"));
      }
    }
  }
  ServeProcess bad({"--listen", "127.0.0.1:0", "--allow-host", "a b"});
  EXPECT_FALSE(bad.ok());
}

// A connection from `from` to the server at url (http://127.0.0.1:PORT/); -1 when none.
int ConnectFrom(const char *from, const std::string &url) {
  const std::size_t colon = url.rfind(':');
  const int port = std::atoi(url.c_str() + colon + 1);
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  inet_pton(AF_INET, from, &local.sin_addr);
  sockaddr_in server{};
  server.sin_family = AF_INET;
  server.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, "127.0.0.1", &server.sin_addr);
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&local), sizeof local) != 0 ||
      connect(fd, reinterpret_cast<sockaddr *>(&server), sizeof server) != 0) {
    if (fd >= 0) {
      close(fd);
    }
    return -1;
  }
  return fd;
}

// Many clients that send half a request and wait, from one address: they hold a bounded
// share of the connections, each only for the headers' bound, and a page asked for from
// elsewhere meanwhile is answered at once.
TEST_F(ServeServer, SlowClientsLeaveRoomForAnAdministrator) {
  ServeProcess serve({"--listen", "127.0.0.1:0"});
  ASSERT_TRUE(serve.ok()) << serve.Log();
  std::vector<int> slow;
  for (int i = 0; i < 300; ++i) {
    const int fd = ConnectFrom("127.0.0.2", serve.url());
    ASSERT_GE(fd, 0);
    (void)send(fd, "GET / HTTP/1.1\r\nHo", 19, MSG_NOSIGNAL);
    slow.push_back(fd);
  }
  const auto asked = std::chrono::steady_clock::now();
  EXPECT_EQ(Get(serve.url(), "/").status, 200);
  EXPECT_EQ(Get(serve.url(), "/static/style.css").status, 200);
  // Generous for a loaded machine; before, these waited for the slow clients' timeouts.
  EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(3));
  // The slow ones are all closed by the server well before their idle timeout would.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(9);
  int open = 0;
  for (const int fd : slow) {
    pollfd entry{fd, POLLIN, 0};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    char byte = 0;
    if (poll(&entry, 1, static_cast<int>(std::max<long>(0, left.count()))) != 1 ||
        recv(fd, &byte, 1, MSG_DONTWAIT) > 0) {
      ++open;
    }
    close(fd);
  }
  EXPECT_EQ(open, 0);
  EXPECT_EQ(Get(serve.url(), "/api/hosts").status, 200);
}

TEST_F(ServeServer, SigtermEndsItWithinASecond) {
  ServeProcess serve({"--listen", "127.0.0.1:0"});
  ASSERT_TRUE(serve.ok()) << serve.Log();
  ASSERT_EQ(Get(serve.url(), "/").status, 200);
  // A client in the middle of a request does not hold the stop up.
  const HttpAnswer ignored =
      SendRaw(serve.url(), "GET / HTTP/1.1\r\n", std::chrono::milliseconds(1));
  (void)ignored;
  // The bound is one second; a loaded machine gets half a second more before this fails.
  const std::chrono::milliseconds took = serve.Terminate(std::chrono::milliseconds(1500));
  // Terminate gives -1 ms when it had to kill the process, so a count of 0 or more means SIGTERM
  // was enough.
  EXPECT_GE(took.count(), 0) << "still running after 1.5 s";
  std::printf("stopped %lld ms after SIGTERM\n", static_cast<long long>(took.count()));
}

TEST_F(ServeServer, AUnixSocketServesTheSameForAProxy) {
  const std::string path = env_.dir() + "/serve.sock";
  {
    ServeProcess serve({"--socket", path});
    ASSERT_TRUE(serve.ok()) << serve.Log();
    EXPECT_EQ(serve.url(), "unix:" + path);
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    // Owner and group may read and write, others nothing, so a proxy under another account reaches
    // the socket through its group.
    EXPECT_EQ(st.st_mode & 0777, 0660u);
    const HttpAnswer page = Get(serve.url(), "/");
    EXPECT_EQ(page.status, 200);
    EXPECT_THAT(page.body, HasSubstr("ZQ Marlin"));
    // A second server on the same socket is refused, and the first goes on.
    ServeProcess second({"--socket", path});
    // A refused server never prints its listening line, so its url stays empty; the reason is in
    // its log.
    EXPECT_FALSE(second.ok());
    EXPECT_THAT(second.Log(), HasSubstr("another server answers there"));
    EXPECT_EQ(Get(serve.url(), "/").status, 200);
    EXPECT_GE(serve.Terminate(std::chrono::milliseconds(1500)).count(), 0);
  }
  // A server that stops on SIGTERM has to take its socket file with it.
  EXPECT_FALSE(std::filesystem::exists(path));
  // Neither a path that is not a socket nor both kinds of address are taken.
  const std::string file = env_.dir() + "/plain";
  // An empty regular file stands where the socket would go.
  std::fclose(std::fopen(file.c_str(), "w"));
  ServeProcess onFile({"--socket", file});
  EXPECT_FALSE(onFile.ok());
  EXPECT_THAT(onFile.Log(), HasSubstr("not a socket"));
  // The socket path is free again by now, so the refusal comes from giving both addresses and not
  // from a path in use.
  ServeProcess both({"--socket", path, "--listen", "127.0.0.1:0"});
  EXPECT_FALSE(both.ok());
}

}  // namespace
}  // namespace tandril::webtest
