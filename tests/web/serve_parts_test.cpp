// The status server's parts on their own: escaping, states, the fleet query, the timeline,
// the request deadlines on a clock the test moves, the listen address.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "common/escape.h"
#include "common/status_record.h"
#include "serve/fleet_query.h"
#include "serve/fleet_source.h"
#include "serve/fleet_state.h"
#include "serve/host_check.h"
#include "serve/listener.h"
#include "serve/local_port.h"
#include "serve/request_deadlines.h"
#include "serve/text.h"
#include "serve/timeline.h"
#include "web/web_fixture.h"

namespace tandril::webtest {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using namespace serve;

TEST(ServeText, HostileTextsComeOutInertInEveryForm) {
  struct Case {
    std::string in;
    std::string html;
    std::string json;
    std::string label;
    std::string url;
  };
  const Case cases[] = {
      {"<img src=x onerror=alert(1)>", "&lt;img src=x onerror=alert(1)&gt;",
       "\"<img src=x onerror=alert(1)>\"", "\"<img src=x onerror=alert(1)>\"",
       "%3Cimg%20src%3Dx%20onerror%3Dalert%281%29%3E"},
      {"a\"b'c&d", "a&quot;b&#39;c&amp;d", "\"a\\\"b'c&d\"", "\"a\\\"b'c&d\"", "a%22b%27c%26d"},
      {std::string("x\x01\n\x7f", 4), "x\\x01\\n\\x7f", "\"x\\u0001\\n\\u007f\"",
       "\"x\\\\x01\\\\n\\\\x7f\"", "x%01%0A%7F"},
      {"\xff\xfe\xe2\x80\xae", "\\xff\\xfe\\xe2\\x80\\xae",
       "\"\\u00ff\\u00fe\\u00e2\\u0080\\u00ae\"", "\"\\\\xff\\\\xfe\\\\xe2\\\\x80\\\\xae\"",
       "%FF%FE%E2%80%AE"},
      {"back\\slash", "back\\\\slash", "\"back\\\\slash\"", "\"back\\\\\\\\slash\"",
       "back%5Cslash"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(Html(c.in), c.html);
    EXPECT_EQ(host::JsonQuote(c.in), c.json);
    EXPECT_EQ(MetricLabel(c.in), c.label);
    EXPECT_EQ(UrlComponent(c.in), c.url);
  }
}

TEST(ServeState, TheStrongestSignalDecides) {
  const auto with = [](uint32_t present, uint32_t code, uint32_t online, uint32_t lines) {
    StatusRecord s{};
    s.present = present;
    s.code = code;
    s.online = online;
    s.lines = lines;
    return s;
  };
  constexpr uint32_t kCodeOnline = DB_STATUS_CODE | DB_STATUS_ONLINE;
  struct Case {
    StatusRecord status;
    State state;
  };
  const Case cases[] = {
      {with(0, 0, 0, 0), State::kUnknown},
      {with(DB_STATUS_DISPLAY, 0, 0, 0), State::kUnknown},
      {with(kCodeOnline, 10001, 1, 0), State::kReady},
      {with(kCodeOnline, 10002, 1, 0), State::kOffline},
      {with(kCodeOnline, 10001, 0, 0), State::kOffline},
      {with(kCodeOnline, 41038, 0, 0), State::kPaperOut},  // the code says more than offline
      {with(kCodeOnline, 42000, 1, 0), State::kError},
      {with(kCodeOnline, 50000, 1, 0), State::kError},
      {with(kCodeOnline, 30016, 1, 0), State::kWarning},
      {with(DB_STATUS_LINES, 0, 0, DB_LINE_BUSY), State::kBusy},
      {with(DB_STATUS_LINES, 0, 0, 0), State::kReady},
      {with(DB_STATUS_LINES | kCodeOnline, 10001, 1, DB_LINE_PAPER_OUT), State::kPaperOut},
      {with(DB_STATUS_LINES | kCodeOnline, 10001, 1, DB_LINE_ERROR | DB_LINE_OFFLINE),
       State::kError},
      // Bits of a field not present are not read.
      {with(DB_STATUS_CODE, 10001, 0, DB_LINE_ERROR), State::kReady},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(StateOf(cases[i].status), cases[i].state);
  }
  for (const State state : kStates) {
    EXPECT_EQ(StateNamed(StateName(state)), state);
  }
  EXPECT_EQ(StateNamed("Ready"), std::nullopt);
  EXPECT_EQ(LineWords(with(DB_STATUS_LINES, 0, 0, DB_LINE_PAPER_OUT | DB_LINE_BUSY)),
            "paper out, busy");
  EXPECT_EQ(LineWords(with(DB_STATUS_LINES, 0, 0, 0)), "clear");
  EXPECT_EQ(LineWords(with(DB_STATUS_CODE, 0, 0, DB_LINE_ERROR)), "-");
}

// What a host records of an answer and the port's lines, and how the pages then read it.
TEST(ServeState, RecordedLinesAreWhatThePagesShow) {
  const auto lines = [](bool paperOut, bool offline, bool error, bool busy) {
    return tandril::PortLines{true, paperOut, offline, error, busy};
  };
  host::PjlStatus ready;
  ready.code = 10001;
  ready.online = true;
  ready.display = "00 READY";
  struct Case {
    const char *what;
    host::PjlStatus status;
    tandril::PortLines lines;
    uint32_t present;
    uint32_t bits;
    const char *words;
    State state;
  };
  constexpr uint32_t kAnswer = DB_STATUS_CODE | DB_STATUS_ONLINE | DB_STATUS_DISPLAY;
  const Case cases[] = {
      {"no PJL, paper out",
       {},
       lines(true, false, false, false),
       DB_STATUS_LINES,
       DB_LINE_PAPER_OUT,
       "paper out",
       State::kPaperOut},
      {"no PJL, clear",
       {},
       lines(false, false, false, false),
       DB_STATUS_LINES,
       0,
       "clear",
       State::kReady},
      {"no PJL, offline and busy",
       {},
       lines(false, true, false, true),
       DB_STATUS_LINES,
       DB_LINE_OFFLINE | DB_LINE_BUSY,
       "offline, busy",
       State::kOffline},
      {"no PJL, no lines", {}, tandril::PortLines{}, 0, 0, "-", State::kUnknown},
      // Bits set on lines the port did not give are not recorded.
      {"lines not available", ready, tandril::PortLines{false, true, true, true, true}, kAnswer, 0,
       "-", State::kReady},
      {"ready but paper out", ready, lines(true, false, false, false), kAnswer | DB_STATUS_LINES,
       DB_LINE_PAPER_OUT, "paper out", State::kPaperOut},
      {"ready, every line", ready, lines(true, true, true, true), kAnswer | DB_STATUS_LINES,
       DB_LINE_PAPER_OUT | DB_LINE_OFFLINE | DB_LINE_ERROR | DB_LINE_BUSY,
       "paper out, offline, error, busy", State::kPaperOut},
      {"ready, error", ready, lines(false, false, true, false), kAnswer | DB_STATUS_LINES,
       DB_LINE_ERROR, "error", State::kError},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const StatusRecord record =
        host::WithLines(host::StatusRecordFrom(c.status, "cups job 7", 1234), c.lines);
    EXPECT_EQ(record.present, c.present);
    EXPECT_EQ(record.lines, c.bits);
    EXPECT_EQ(record.until, 1234);
    EXPECT_STREQ(record.heldBy, "cups job 7");
    EXPECT_EQ(LineWords(record), c.words);
    EXPECT_EQ(StateOf(record), c.state);
  }
}

TEST(ServeQuery, OutOfRangeValuesAreRefusedWithAReason) {
  struct Case {
    std::map<std::string, std::string> query;
    const char *reason;  // nullptr: accepted
  };
  const Case cases[] = {
      {{}, nullptr},
      {{{"state", "ready"}, {"sort", "last"}, {"order", "desc"}, {"limit", "1000"}}, nullptr},
      {{{"state", "asleep"}}, "state"},
      {{{"sort", "name; DROP"}}, "sort"},
      {{{"order", "up"}}, "order"},
      {{{"limit", "0"}}, "limit"},
      {{{"limit", "1001"}}, "limit"},
      {{{"offset", "-1"}}, "offset"},
      {{{"offset", "12abc"}}, "offset"},
      {{{"model", std::string(kMaxFilterBytes + 1, 'm')}}, "model"},
  };
  for (const Case &c : cases) {
    const host::Result<FleetQuery> query = ParseFleetQuery(Query(c.query));
    if (c.reason == nullptr) {
      EXPECT_TRUE(query.ok()) << query.error().message;
    } else {
      ASSERT_FALSE(query.ok());
      EXPECT_THAT(query.error().message, HasSubstr(c.reason));
    }
  }
}

std::vector<PeripheralId> Ids(const FleetSlice &slice) {
  std::vector<PeripheralId> ids;
  // The slice holds pointers and not copies, so the rows it was selected from must still be alive
  // here.
  for (const FleetStatus *row : slice.rows) {
    ids.push_back(row->fleet.peripheral.id);
  }
  return ids;
}

TEST(ServeQuery, FiltersOrderAndPagesAreDoneOnTheServer) {
  std::vector<FleetStatus> rows = {
      WithStatus(Row(1, "beta", "ZQ Marlin", "LPT2"), Status(1, 2, 10001, true, "READY")),
      Row(2, "alpha", "Orvale P20", "LPT1"),
      WithStatus(Row(3, "alpha", "zq marlin", "LPT3"), Status(1, 2, 41038, false, "PAPER")),
      WithStatus(Row(4, "gamma", "Orvale P20", "LPT1"), Status(1, 2, 10001, true, "READY")),
  };
  SortFleet(rows);
  const auto select = [&](std::map<std::string, std::string> values) {
    const host::Result<FleetQuery> query = ParseFleetQuery(Query(std::move(values)));
    EXPECT_TRUE(query.ok()) << query.error().message;
    return query ? Select(rows, *query) : FleetSlice{};
  };
  using Ids_ = std::vector<PeripheralId>;
  EXPECT_EQ(Ids(select({})), (Ids_{2, 3, 1, 4}));  // host, then identifier
  EXPECT_EQ(Ids(select({{"model", "MARLIN"}})), (Ids_{3, 1}));
  EXPECT_EQ(Ids(select({{"host", "ALP"}})), (Ids_{2, 3}));
  EXPECT_EQ(Ids(select({{"state", "ready"}})), (Ids_{1, 4}));
  EXPECT_EQ(Ids(select({{"state", "unknown"}})), (Ids_{2}));
  EXPECT_EQ(Ids(select({{"host", "alpha"}, {"state", "paper-out"}})), (Ids_{3}));
  EXPECT_EQ(Ids(select({{"sort", "port"}})), (Ids_{2, 4, 1, 3}));
  EXPECT_EQ(Ids(select({{"sort", "code"}})), (Ids_{1, 4, 3, 2}));  // no code last
  EXPECT_EQ(Ids(select({{"sort", "id"}, {"order", "desc"}})), (Ids_{4, 3, 2, 1}));
  const FleetSlice page = select({{"sort", "id"}, {"offset", "1"}, {"limit", "2"}});
  EXPECT_EQ(Ids(page), (Ids_{2, 3}));
  EXPECT_EQ(page.matched, 4u);
  const FleetSlice past = select({{"offset", "9"}});
  EXPECT_TRUE(past.rows.empty());
  EXPECT_EQ(past.matched, 4u);
}

// The Host column shows each host's recorded name: sorting by it orders by that name, a host
// without one by its id, equal names by id; each host's rows stay together across pages.
TEST(ServeQuery, SortingByHostOrdersByTheNameShown) {
  std::vector<FleetStatus> rows = {
      Row(1, "a1", "M", "LPT1"), Row(2, "b2", "M", "LPT1"), Row(3, "c3", "M", "LPT1"),
      Row(4, "a1", "M", "LPT2"), Row(5, "d4", "M", "LPT1"), Row(6, "e5", "M", "LPT1"),
  };
  SortFleet(rows);
  // By host id: a1 zulu, b2 (none: shown as "b2"), c3 alpha, d4 mike, e5 alpha.
  std::vector<HostName> names(4);
  const auto name = [](HostName &entry, const char *host, const char *shown) {
    std::snprintf(entry.host, sizeof entry.host, "%s", host);
    std::snprintf(entry.name, sizeof entry.name, "%s", shown);
  };
  name(names[0], "a1", "zulu");
  name(names[1], "c3", "alpha");
  name(names[2], "d4", "mike");
  name(names[3], "e5", "alpha");
  const auto select = [&](std::map<std::string, std::string> values) {
    host::Result<FleetQuery> query = ParseFleetQuery(Query(std::move(values)));
    EXPECT_TRUE(query.ok()) << query.error().message;
    if (!query) {
      return FleetSlice{};
    }
    NameHosts(*query, names);
    return Select(rows, *query, names);
  };
  using Ids_ = std::vector<PeripheralId>;
  // alpha (c3), alpha (e5), b2, mike, zulu.
  EXPECT_EQ(Ids(select({})), (Ids_{3, 6, 2, 5, 1, 4}));
  EXPECT_EQ(Ids(select({{"sort", "host"}, {"order", "desc"}})), (Ids_{4, 1, 5, 2, 6, 3}));
  const FleetSlice page = select({{"offset", "3"}, {"limit", "2"}});
  EXPECT_EQ(Ids(page), (Ids_{5, 1}));
  EXPECT_EQ(page.matched, 6u);
  EXPECT_EQ(Ids(select({{"host", "alpha"}})), (Ids_{3, 6}));  // the filter by name still holds
  EXPECT_TRUE(select({{"offset", "6"}}).rows.empty());
}

TEST(ServeTimeline, EachRecordIsABandOfItsStateWithItsTextOnHover) {
  // Ten days after the epoch, so the record from 30 days back has negative times.
  const int64_t now = 10 * 86400;
  // Newest first, the opposite of the drawing order checked below.
  std::vector<StatusRecord> records = {
      Status(now - 600, now - 60, 41038, false, "<b>PAPER</b> OUT"),
      Status(now - 3000, now - 1200, 10001, true, "00 READY"),
      Status(now - 8 * 86400, now - 6 * 86400, 10001, true, "ACROSS THE EDGE"),
      Status(now - 30 * 86400, now - 20 * 86400, 10001, true, "LONG AGO"),  // before the week
  };
  const std::string svg = TimelineSvg(records, now);
  EXPECT_EQ(svg.rfind("<svg class=\"timeline\"", 0), 0u) << svg;
  const std::regex band(
      "<rect class=\"band s-([a-z-]+)\" x=\"([0-9.]+)\" y=\"[0-9]+\" "
      "width=\"([0-9.]+)\"");
  std::vector<std::string> states;
  // Below zero, so that a first band at 0.0 passes the strict comparison.
  double last = -1;
  for (auto it = std::sregex_iterator(svg.begin(), svg.end(), band); it != std::sregex_iterator();
       ++it) {
    states.push_back((*it)[1]);
    const double x = std::stod((*it)[2]);
    const double width = std::stod((*it)[3]);
    EXPECT_GE(x, 0.0);
    // The small allowance is for positions and widths that are rounded when written as text.
    EXPECT_LE(x + width, kTimelineWidth + 0.05);
    EXPECT_GT(x, last);  // oldest first, left to right
    last = x;
  }
  // The timeline reaches back a week at most: a record across its start is cut at the left
  // edge, one from before it is left out.
  EXPECT_EQ(states, (std::vector<std::string>{"ready", "ready", "paper-out"}));
  EXPECT_THAT(svg, HasSubstr("x=\"0.0\""));
  EXPECT_THAT(svg, Not(HasSubstr("LONG AGO")));
  EXPECT_THAT(svg,
              HasSubstr("<title>paper-out, code 41038, &quot;&lt;b&gt;PAPER&lt;/b&gt; OUT&quot;"));
  EXPECT_THAT(svg, Not(HasSubstr("<b>")));

  // A single answer is still visible.
  const std::string one = TimelineSvg({Status(now - 10, now - 10, 10001, true, "R")}, now);
  // The match refers into `one`, which therefore has to be a named string that outlives it.
  const std::smatch found = [&] {
    std::smatch m;
    std::regex_search(one, m, band);
    return m;
  }();
  ASSERT_FALSE(found.empty()) << one;
  EXPECT_GE(std::stod(found[3]), 2.0);
}

// Seven seconds of paper out within an hour of ready: the fault is wide enough to see, and
// the ready band after it starts where it ends rather than over it.
TEST(ServeTimeline, AFewSecondsOfAFaultInAnHourOfReadyStayVisible) {
  const int64_t now = 10 * 86400;
  const std::vector<StatusRecord> records = {
      Status(now - 1793, now, 10001, true, "00 READY"),
      Status(now - 1800, now - 1793, 41038, false, "PAPER OUT"),
      Status(now - 3600, now - 1800, 10001, true, "00 READY"),
  };
  const std::string svg = TimelineSvg(records, now);
  const std::regex band(
      "<rect class=\"band s-([a-z-]+)\" x=\"([0-9.]+)\" y=\"[0-9]+\" "
      "width=\"([0-9.]+)\"");
  std::vector<std::string> states;
  std::vector<double> xs;
  double faultWidth = 0;
  double faultX = 0;
  for (auto it = std::sregex_iterator(svg.begin(), svg.end(), band); it != std::sregex_iterator();
       ++it) {
    states.push_back((*it)[1]);
    xs.push_back(std::stod((*it)[2]));
    if ((*it)[1] == "paper-out") {
      faultX = std::stod((*it)[2]);
      faultWidth = std::stod((*it)[3]);
    }
  }
  ASSERT_EQ(states, (std::vector<std::string>{"ready", "paper-out", "ready"}));
  EXPECT_GE(faultWidth, 6.0);
  EXPECT_GE(xs[2], faultX + faultWidth - 0.05);  // the later band leaves it uncovered
  // Where it happened: about half way along the lane.
  EXPECT_NEAR(faultX, kTimelineWidth * (1980.0 / 3780.0), 2.0) << svg;
}

// The queues lpstat -v names for a port: only tandril:// devices of that port, any case.
TEST(ServeLocalPort, QueuesOnAPortComeFromLpstat) {
  const std::string lpstat =
      "device for office: tandril://LPT1\n"
      "device for Labels: TANDRIL://lpt1/\r\n"
      "device for other: tandril://LPT2\n"
      "device for stock: parallel:/dev/lp0\n"
      "device for fake: socket://tandril://LPT1\n"
      "system default destination: office\n"
      "device for broken tandril://LPT1\n";
  EXPECT_EQ(serve::QueuesOnPort(lpstat, "LPT1"), (std::vector<std::string>{"office", "Labels"}));
  EXPECT_EQ(serve::QueuesOnPort(lpstat, "LPT2"), (std::vector<std::string>{"other"}));
  EXPECT_TRUE(serve::QueuesOnPort(lpstat, "LPT3").empty());
  EXPECT_TRUE(serve::QueuesOnPort("", "LPT1").empty());
}

TEST(ServeDeadlines, AConnectionIsCutOnceWhenItsRequestTakesTooLong) {
  RequestDeadlines deadlines(std::chrono::milliseconds(15000));
  const auto start = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
  std::vector<int> cut;
  // Times are offsets from `start`. The list is cleared first, so the result holds just the
  // sockets cut by this sweep.
  const auto sweep = [&](std::chrono::milliseconds at) {
    cut.clear();
    deadlines.Sweep(start + at, [&](int socket) { cut.push_back(socket); });
    return cut;
  };
  // Socket 7 is due at 15000 and socket 8 at 20000; 9 is forgotten and must not appear in any
  // sweep.
  deadlines.Start(7, start);
  deadlines.Start(8, start + std::chrono::milliseconds(5000));
  deadlines.Start(9, start);
  deadlines.Forget(9);  // closed before its time
  EXPECT_TRUE(sweep(std::chrono::milliseconds(14999)).empty());
  // The limit itself already counts as too long, while one millisecond earlier nothing is cut.
  EXPECT_EQ(sweep(std::chrono::milliseconds(15000)), (std::vector<int>{7}));
  EXPECT_TRUE(sweep(std::chrono::milliseconds(16000)).empty());  // cut once
  // A finished request starts the connection's clock again.
  deadlines.Start(8, start + std::chrono::milliseconds(16000));
  EXPECT_TRUE(sweep(std::chrono::milliseconds(30000)).empty());
  EXPECT_EQ(sweep(std::chrono::milliseconds(31000)), (std::vector<int>{8}));
}

// Half a request holds its connection only for the headers' bound; once the headers are in,
// the request has its whole bound, counted from the same moment.
TEST(ServeDeadlines, HeadersHaveAShorterBoundOfTheirOwn) {
  RequestDeadlines deadlines(std::chrono::milliseconds(15000), std::chrono::milliseconds(5000));
  const auto start = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
  std::vector<int> cut;
  const auto sweep = [&](std::chrono::milliseconds at) {
    cut.clear();
    deadlines.Sweep(start + at, [&](int socket) { cut.push_back(socket); });
    return cut;
  };
  deadlines.Start(7, start);  // sends half a request and waits
  deadlines.Start(8, start);  // sends its headers, then its answer takes a while
  deadlines.HeadersIn(8);
  deadlines.HeadersIn(99);  // a connection already forgotten: nothing
  EXPECT_TRUE(sweep(std::chrono::milliseconds(4999)).empty());
  EXPECT_EQ(sweep(std::chrono::milliseconds(5000)), (std::vector<int>{7}));
  EXPECT_TRUE(sweep(std::chrono::milliseconds(14999)).empty());
  EXPECT_EQ(sweep(std::chrono::milliseconds(15000)), (std::vector<int>{8}));
  // The next request on a connection waits for its headers again.
  deadlines.Start(8, start + std::chrono::milliseconds(16000));
  EXPECT_EQ(sweep(std::chrono::milliseconds(21000)), (std::vector<int>{8}));
}

// Many connections waiting for their headers at once (more addresses than the per-address
// cap stops): theirs are due sooner, so the slots they hold turn over fast; a connection
// whose headers are in keeps its whole bound, and once few wait the usual bound is back.
TEST(ServeDeadlines, ManyHalfRequestsAtOnceHaveTheirHeadersDueSooner) {
  RequestDeadlines deadlines(std::chrono::milliseconds(15000), std::chrono::milliseconds(5000),
                             std::chrono::milliseconds(1000), 3);
  const auto start = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
  std::vector<int> cut;
  const auto sweep = [&](std::chrono::milliseconds at) {
    cut.clear();
    deadlines.Sweep(start + at, [&](int socket) { cut.push_back(socket); });
    std::sort(cut.begin(), cut.end());
    return cut;
  };
  for (int socket = 10; socket < 14; ++socket) {
    deadlines.Start(socket, start);  // four half requests: more than three wait
  }
  deadlines.Start(20, start);
  deadlines.HeadersIn(20);  // a real request, its answer on its way
  EXPECT_TRUE(sweep(std::chrono::milliseconds(999)).empty());
  EXPECT_EQ(sweep(std::chrono::milliseconds(1000)), (std::vector<int>{10, 11, 12, 13}));
  // Three waiting are not a crowd: the headers' usual bound.
  for (int socket = 30; socket < 33; ++socket) {
    deadlines.Start(socket, start + std::chrono::milliseconds(2000));
  }
  EXPECT_TRUE(sweep(std::chrono::milliseconds(6999)).empty());
  EXPECT_EQ(sweep(std::chrono::milliseconds(7000)), (std::vector<int>{30, 31, 32}));
  EXPECT_TRUE(sweep(std::chrono::milliseconds(14999)).empty());
  EXPECT_EQ(sweep(std::chrono::milliseconds(15000)), (std::vector<int>{20}));
}

TEST(ServeListen, AddressesAreNumericAndOnlyLoopbackIsLocal) {
  struct Case {
    const char *text;
    bool ok;
    bool loopback;
    uint16_t port;
  };
  const Case cases[] = {
      {"127.0.0.1:8631", true, true, 8631}, {"127.1.2.3:0", true, true, 0},
      {"[::1]:80", true, true, 80},         {"0.0.0.0:8631", true, false, 8631},
      {"[::]:8631", true, false, 8631},     {"192.0.2.7:1", true, false, 1},
      {"localhost:8631", false, false, 0},  {"127.0.0.1", false, false, 0},
      {"127.0.0.1:", false, false, 0},      {"127.0.0.1:65536", false, false, 0},
      {"127.0.0.1:-1", false, false, 0},    {"[::1:80", false, false, 0},
      {"::1:80", false, false, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    const host::Result<ListenAddress> where = ParseListen(c.text);
    ASSERT_EQ(where.ok(), c.ok);
    if (!c.ok) {
      EXPECT_FALSE(where.error().message.empty());
      continue;
    }
    EXPECT_EQ(IsLoopback(*where), c.loopback);
    const uint16_t port =
        where->address.ss_family == AF_INET6
            ? ntohs(reinterpret_cast<const sockaddr_in6 *>(&where->address)->sin6_port)
            : ntohs(reinterpret_cast<const sockaddr_in *>(&where->address)->sin_port);
    EXPECT_EQ(port, c.port);
  }
  EXPECT_TRUE(UnixListen("/run/tandril/serve.sock").ok());
  EXPECT_FALSE(UnixListen(std::string(200, 'p')).ok());
  EXPECT_FALSE(UnixListen("").ok());
}

// The Host values a server answers, on sockets bound for the test: a page elsewhere that
// reaches the server under a name of its own is refused; the listening address, localhost
// and the names given are answered.
TEST(ServeHosts, OnlyTheOwnAddressLocalhostAndGivenNamesAreAnswered) {
  const auto bound = [](const char *listen) {
    host::Result<Listening> made = Listen(*ParseListen(listen));
    EXPECT_TRUE(made.ok()) << listen;
    return made.ok() ? std::move(made->socket) : UniqueFd();
  };
  const UniqueFd v4 = bound("127.0.0.1:0");
  const UniqueFd v6 = bound("[::1]:0");
  const UniqueFd any = bound("0.0.0.0:0");
  const HostRule onV4 = HostRuleFor(v4.get(), {"Printers.Example.org"});
  const HostRule onV6 = HostRuleFor(v6.get(), {});
  const HostRule onAny = HostRuleFor(any.get(), {});
  struct Case {
    const char *host;
    bool v4;
    bool v6;
    bool any;
  };
  const Case cases[] = {
      {"127.0.0.1:8631", true, false, true},
      {"127.0.0.1", true, false, true},
      {"127.0.0.2:8631", false, false, true},
      {"[::1]:8631", false, true, true},
      {"[::1]", false, true, true},
      {"[0:0::1]:80", false, true, true},
      {"localhost:8631", true, true, true},
      {"LocalHost.", true, true, true},
      {"printers.example.org:443", true, false, false},
      {"attacker.example", false, false, false},
      {"attacker.example:8631", false, false, false},
      {"localhost.attacker.example", false, false, false},
      {"127.0.0.1.attacker.example", false, false, false},
      {"", false, false, false},
      {"[::1", false, false, false},
      {"[::1]x", false, false, false},
      {"[127.0.0.1]", false, false, false},
      {"localhost:", true, true, true},
      {"localhost:80@attacker.example", false, false, false},
      {"localhost:8631:attacker.example", false, false, false},
      {"127.0.0.1:8631 attacker.example", false, false, false},
      {"[::1]:x", false, false, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.host);
    EXPECT_EQ(HostAllowed(onV4, c.host), c.v4);
    EXPECT_EQ(HostAllowed(onV6, c.host), c.v6);
    EXPECT_EQ(HostAllowed(onAny, c.host), c.any);
  }
  // A Unix socket is reached by a proxy on this machine, never by a browser by name.
  const host::Result<ListenAddress> unixWhere =
      UnixListen("/tmp/tandril-hosts-" + std::to_string(getpid()) + ".sock");
  ASSERT_TRUE(unixWhere.ok());
  host::Result<Listening> onUnix = Listen(*unixWhere);
  ASSERT_TRUE(onUnix.ok());
  EXPECT_TRUE(HostAllowed(HostRuleFor(onUnix->socket.get(), {}), "printers.internal"));
  (void)unlink(unixWhere->unixPath.c_str());

  for (const char *name : {"printers.example.org", "host_1", "a-b.c"}) {
    EXPECT_TRUE(IsHostName(name)) << name;
  }
  for (const char *name : {"", "a b", "a:80", "-a", "[::1]", "a/b", "a\r\nX: y"}) {
    EXPECT_FALSE(IsHostName(name)) << name;
  }
}

}  // namespace
}  // namespace tandril::webtest
