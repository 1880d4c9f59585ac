// Every route of the status server on a fleet made by hand: what each page shows, that
// hostile texts stay text, and the short answers for what is not there.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "serve/router.h"
#include "serve/text.h"
#include "web/page_text.h"
#include "web/web_fixture.h"

namespace tandril::webtest {
namespace {

using serve::Page;
using serve::Route;
using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::Not;

// It holds a whole tag with an event handler, but no quote follows the equals sign. Once escaped
// it therefore does not match the handler part of the pattern the tests search for, which needs
// on...=" to match.
constexpr const char *kHostile = "<img src=x onerror=alert(1)>";

// Each test gets a new fixture with its own source_, fills or changes that source and then asks
// Route for a page directly, with no socket or HTTP parsing between. A change to source_ takes
// effect at the next Get, so a test can fetch the same path before and after it and compare the
// two pages.
class ServePages : public ::testing::Test {
 protected:
  void SetUp() override {
    // The three rows cover different states, and the tests count on that: 1 is ready (code 10001,
    // online), 2 has no status and counts as unknown, 3 is paper-out from code 41038. Row 2
    // carries markup in its model, row 3 a quote and a tag in its host. A change to a row here
    // changes the expected ids, totals and metrics in many tests.
    source_.Set({
        WithStatus(Row(1, "host-a", "ZQ Marlin", "LPT1"), Status(900, 99000, 10001, true, "READY")),
        Row(2, "host-a", kHostile, "LPT2"),
        WithStatus(Row(3, "host-b\"><b>", "Orvale P20", "LPT1"),
                   Status(500, 99500, 41038, false, "PAPER OUT")),
    });
    // Histories are keyed by printer id and listed newest first. Only printer 1 has one, so
    // printer 2 stands for a printer with nothing recorded. The script text sits in the older
    // record, which shows that old display texts are escaped as well.
    source_.histories[1] = {Status(90000, 99000, 10001, true, "READY"),
                            Status(80000, 89000, 40021, true, "<script>x</script>")};
  }
  // The query values go in already decoded, so a test writes a name such as host-b"><b> as it is
  // and not percent-encoded.
  Page Get(const std::string &path, std::map<std::string, std::string> query = {}) {
    return Route(path, Query(std::move(query)), source_);
  }
  FakeSource source_;
};

TEST_F(ServePages, TheFleetPageShowsEveryPrinterWithHostileTextsAsText) {
  const Page page = Get("/");
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.contentType, "text/html; charset=utf-8");
  EXPECT_FALSE(page.cacheable);
  // The rows come by host and then by id: 1 and 2 on host-a, then 3 on host-b.
  EXPECT_EQ(RowIds(page.body), (std::vector<std::string>{"1", "2", "3"}));
  EXPECT_THAT(page.body, HasSubstr("&lt;img src=x onerror=alert(1)&gt;"));
  EXPECT_THAT(page.body, HasSubstr("host-b&quot;&gt;&lt;b&gt;"));
  // The raw forms are ruled out as well as the escaped ones found, since a page could escape a
  // text in one place and leave it raw in another. This also means the page's own markup cannot
  // use a plain b or img tag without failing here.
  EXPECT_THAT(page.body, Not(HasSubstr("<img")));
  EXPECT_THAT(page.body, Not(HasSubstr("<b>")));
  // Its host's link carries the name percent-encoded.
  EXPECT_THAT(page.body, HasSubstr("href=\"host?name=host-b%22%3E%3Cb%3E\""));
  // The only script is the site's own file; no inline script, no inline style.
  EXPECT_THAT(page.body, HasSubstr("<script src=\"static/refresh.js\" defer></script>"));
  // The pattern finds a script tag without attributes, a style attribute, or a handler attribute
  // with a quoted value. The deferred refresh.js tag passes because it has a src before its
  // closing bracket.
  EXPECT_EQ(std::regex_search(page.body, std::regex("<script>|style=| on[a-z]+=\"")), false);
}

TEST_F(ServePages, FiltersAreReflectedEscapedAndKeptInTheSortLinks) {
  // The model value begins with a quote and a bracket, which would close the value attribute of
  // the filter field if it were written raw. No printer matches it, so the page has no rows but is
  // still a 200 that shows the filter.
  const Page page = Get("/", {{"model", "\"><script>alert(2)</script>"}, {"state", "ready"}});
  EXPECT_EQ(page.status, 200);
  EXPECT_TRUE(RowIds(page.body).empty());
  EXPECT_THAT(page.body, HasSubstr("value=\"&quot;&gt;&lt;script&gt;alert(2)&lt;/script&gt;\""));
  EXPECT_THAT(page.body, Not(HasSubstr("<script>alert")));

  // Lower-case marlin finds "ZQ Marlin", so the model filter ignores case and matches part of the
  // name.
  const Page marlin = Get("/", {{"model", "marlin"}, {"state", "ready"}});
  EXPECT_EQ(RowIds(marlin.body), (std::vector<std::string>{"1"}));
  // The sort link repeats the filters in force, so sorting does not widen the list again. Inside
  // the attribute each ampersand is written as &amp;.
  EXPECT_THAT(marlin.body, HasSubstr("href=\"./?model=marlin&amp;state=ready&amp;sort=port\""));
  EXPECT_THAT(marlin.body, HasSubstr("<option value=\"ready\" selected>"));

  // An unknown sort is refused with the reason; it does not fall back to the default order.
  const Page bad = Get("/", {{"sort", "nonsense"}});
  EXPECT_EQ(bad.status, 400);
  EXPECT_THAT(bad.body, HasSubstr("sort must be one of"));
}

TEST_F(ServePages, APrinterPageDrawsItsHistory) {
  const Page page = Get("/peripheral/1");
  ASSERT_EQ(page.status, 200) << page.body;
  // The two bands come from the two history records: code 10001 gives ready, and 40021 gives error
  // although that record says the printer is online.
  EXPECT_THAT(
      page.body,
      AllOf(HasSubstr("<svg class=\"timeline\""), HasSubstr("<rect class=\"band s-ready\""),
            HasSubstr("<rect class=\"band s-error\""), HasSubstr("<title>error, code 40021")));
  EXPECT_THAT(page.body, HasSubstr("&lt;script&gt;x&lt;/script&gt;"));
  EXPECT_THAT(page.body, Not(HasSubstr("<script>x")));
  // Its links lead back up from its folder.
  EXPECT_THAT(page.body, HasSubstr("href=\"../static/style.css\""));

  // Printer 2 is in the fleet but has no history, so its page is a 200 with a sentence in place of
  // the timeline. A 404 is for ids the fleet does not hold.
  const Page quiet = Get("/peripheral/2");
  EXPECT_EQ(quiet.status, 200);
  EXPECT_THAT(quiet.body, HasSubstr("No status recorded"));
  EXPECT_THAT(quiet.body, HasSubstr("<h1 class=\"model\">&lt;img src=x onerror=alert(1)&gt;</h1>"));
}

TEST_F(ServePages, AHostPageShowsOnlyThatHost) {
  const Page page = Get("/host", {{"name", "host-a"}});
  ASSERT_EQ(page.status, 200);
  EXPECT_EQ(RowIds(page.body), (std::vector<std::string>{"1", "2"}));
  // A host whose name only contains another's is another host.
  EXPECT_EQ(Get("/host", {{"name", "host"}}).status, 404);
  // A missing name is a bad request, 400, while a name that no host has is a 404.
  EXPECT_EQ(Get("/host").status, 400);
  const Page odd = Get("/host", {{"name", "host-b\"><b>"}});
  EXPECT_EQ(RowIds(odd.body), (std::vector<std::string>{"3"}));
}

TEST_F(ServePages, TheJsonSaysWhatThePagesSay) {
  const Page list = Get("/api/peripherals");
  EXPECT_EQ(list.status, 200);
  EXPECT_EQ(list.contentType, "application/json");
  EXPECT_FALSE(list.cacheable);
  // The limit reported when none is asked for is 1000, and total counts the printers that match,
  // not those on the page.
  EXPECT_THAT(list.body, HasSubstr("{\"total\":3,\"offset\":0,\"limit\":1000,"));
  // JSON leaves angle brackets as they are, because the answer is sent as application/json and not
  // as HTML. The quote in the next host name does need its backslash, or it would end the string.
  EXPECT_THAT(list.body, HasSubstr("\"model\":\"<img src=x onerror=alert(1)>\""));
  EXPECT_THAT(list.body, HasSubstr("\"host\":\"host-b\\\">"
                                   "<b>\""));
  // The state stands on the printer and again inside its status. The lines are null because this
  // status has no port lines recorded, which is different from lines that are all clear.
  EXPECT_THAT(list.body,
              HasSubstr("\"state\":\"paper-out\",\"status\":{\"since\":500,\"until\":99500,"
                        "\"state\":\"paper-out\",\"code\":41038,\"display\":\"PAPER OUT\","
                        "\"online\":false,\"lines\":null,\"heldBy\":null}"));
  // The host filter matches part of an id, so host-b finds printer 3, and total falls to 1 because
  // it is counted after filtering.
  EXPECT_THAT(Get("/api/peripherals", {{"host", "host-b"}, {"limit", "1"}}).body,
              HasSubstr("{\"total\":1,\"offset\":0,\"limit\":1,"));

  const Page one = Get("/api/peripherals/1");
  EXPECT_EQ(one.status, 200);
  // The history keeps the source's order, newest first, so the record from 90000 opens the array
  // and the one from 80000 follows.
  EXPECT_THAT(one.body, HasSubstr("\"history\":[{\"since\":90000,"));
  EXPECT_THAT(one.body, HasSubstr("\"display\":\"<script>x</script>\""));

  const Page hosts = Get("/api/hosts");
  EXPECT_THAT(hosts.body, HasSubstr("{\"host\":\"host-a\",\"peripherals\":2,\"lastSeen\":2002,"
                                    "\"states\":{\"ready\":1,"));
}

TEST_F(ServePages, MetricsCountEveryState) {
  const Page page = Get("/metrics");
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.contentType, "text/plain; version=0.0.4; charset=utf-8");
  // A state that no printer is in still gets its line, with 0, so its series does not vanish when
  // the last such printer recovers.
  EXPECT_THAT(page.Text(), AllOf(HasSubstr("tandril_peripherals{state=\"ready\"} 1\n"),
                                 HasSubstr("tandril_peripherals{state=\"paper-out\"} 1\n"),
                                 HasSubstr("tandril_peripherals{state=\"unknown\"} 1\n"),
                                 HasSubstr("tandril_peripherals{state=\"error\"} 0\n")));
  EXPECT_THAT(page.Text(),
              HasSubstr("tandril_peripheral_last_seen_age_seconds{host=\"host-b\\\"><b>\",id=\"3\","
                        "port=\"LPT1\"} 97997\n"));
}

// The printer series: each row labelled host, port, model and id; its up and state, its page
// count where one was read, its supply where its status names one. One fleet read's text is
// made once, whoever asks.
TEST_F(ServePages, MetricsGiveEachPrintersSeries) {
  FleetCounter counter{};
  counter.id = 3;
  counter.pages = 4321;
  // Set replaces the whole fleet, so the present rows are copied first and printer 4 is added to
  // the copy. Only printer 3 gets a counter, which leaves printer 4 as the case of a count that
  // was never read.
  std::vector<FleetStatus> rows = source_.snapshot->rows;
  rows.push_back(WithStatus(Row(4, "host-c", "Low Toner", "LPT2"),
                            Status(900, 99000, 10006, true, "TONER LOW")));
  source_.Set(rows, {counter});
  const Page page = Get("/metrics");
  const std::string &text = page.Text();
  // These label prefixes stop before the closing brace, so that a check can either close them or
  // add a further label such as state or supply.
  const std::string b = "{host=\"host-b\\\"><b>\",port=\"LPT1\",model=\"Orvale P20\",id=\"3\"";
  const std::string c = "{host=\"host-c\",port=\"LPT2\",model=\"Low Toner\",id=\"4\"";
  const std::string a2 =
      "{host=\"host-a\",port=\"LPT2\",model=\"<img src=x onerror=alert(1)>\",id=\"2\"";
  EXPECT_THAT(text, HasSubstr("# TYPE tandril_printer_pages_total counter\n"));
  // The leading line end ties the match to the start of a sample line.
  EXPECT_THAT(text, HasSubstr("\ntandril_printer_pages_total" + b + "} 4321\n"));
  EXPECT_THAT(text, Not(HasSubstr("tandril_printer_pages_total" + c)));  // never read
  EXPECT_THAT(text, HasSubstr("\ntandril_printer_up" + b + "} 1\n"));    // paper out: it answers
  EXPECT_THAT(text, HasSubstr("\ntandril_printer_up" + a2 + "} 0\n"));   // nothing recorded
  EXPECT_THAT(text, HasSubstr("\ntandril_printer_state" + b + ",state=\"paper-out\"} 1\n"));
  EXPECT_THAT(text, HasSubstr("\ntandril_printer_supply_low" + c + ",supply=\"toner\"} 1\n"));
  EXPECT_THAT(text, Not(HasSubstr("tandril_printer_supply_low" + b)));
  // The type line is there although this test sets no supply levels, so the family is declared
  // even without samples.
  EXPECT_THAT(text, HasSubstr("# TYPE tandril_printer_supply_level_ratio gauge\n"));

  // With no Set between them, two requests must share one text. The Set below stands for a new
  // read and must replace it, here also without the counter, so the page count series loses its
  // sample. The open brace in the last check keeps the type line from counting as one.
  EXPECT_EQ(Get("/metrics").sharedBody, page.sharedBody);  // the same read: the same text
  source_.Set(rows);
  const Page next = Get("/metrics");
  EXPECT_NE(next.sharedBody, page.sharedBody);
  EXPECT_THAT(next.Text(), Not(HasSubstr("tandril_printer_pages_total{")));
}

// Supply levels and host names on every page: percentages only where level and capacity
// are numbers, the special values as words, hostile descriptions and names as text.
TEST_F(ServePages, SupplyLevelsAndHostNamesShowEverywhereAsText) {
  // The supplies cover the ways a level can be shown. 300 of 1000 is 30%, a level of "some" stays
  // a word although its capacity is the number 100, and the third is "other" in both and is listed
  // by its index as supply 3. Printer 3's description has a quote, a brace and a line end to try
  // the metric labels.
  source_.SetSuppliesAndNames(
      {Supply(1, 1, 300, 1000, 3, kHostile), Supply(1, 2, DB_SUPPLY_LEVEL_SOME, 100, 5, "Ink"),
       Supply(1, 3, DB_SUPPLY_LEVEL_OTHER, DB_SUPPLY_LEVEL_OTHER, 0, ""),
       Supply(3, 1, 5, 100, 3, "Toner \"x\"}\n")},
      {NameOf("host-a", "<b>room</b>"), NameOf("host-b\"><b>", "annex")});

  const Page fleet = Get("/");
  EXPECT_THAT(fleet.body, HasSubstr("&lt;img src=x onerror=alert(1)&gt; <span "
                                    "class=\"level\">30%</span>"));
  EXPECT_THAT(fleet.body, HasSubstr("Ink <span class=\"level\">some remains</span>"));
  EXPECT_THAT(fleet.body, HasSubstr("supply 3 <span class=\"level\">other</span>"));
  // 5% is low.
  EXPECT_THAT(fleet.body, HasSubstr("<span class=\"supply supply-low\">Toner"));
  // The link shows the host's recorded name and keeps the id in its title, and both must be
  // escaped, since either can hold markup.
  EXPECT_THAT(fleet.body, HasSubstr("title=\"host id host-a\">&lt;b&gt;room&lt;/b&gt;</a>"));
  EXPECT_THAT(fleet.body, HasSubstr("title=\"host id host-b&quot;&gt;&lt;b&gt;\">annex</a>"));
  EXPECT_THAT(fleet.body, Not(HasSubstr("<b>")));
  EXPECT_THAT(fleet.body, Not(HasSubstr("<img")));

  // The host filter finds a host by the name shown as well as by its id.
  EXPECT_EQ(RowIds(Get("/", {{"host", "ROOM"}}).body), (std::vector<std::string>{"1", "2"}));
  EXPECT_EQ(RowIds(Get("/", {{"host", "annex"}}).body), (std::vector<std::string>{"3"}));
  // Part of an id still finds hosts that have a name of their own, so showing names does not hide
  // the ids from the filter.
  EXPECT_EQ(RowIds(Get("/", {{"host", "host-"}}).body), (std::vector<std::string>{"1", "2", "3"}));
  EXPECT_THAT(Get("/api/peripherals", {{"host", "annex"}}).Text(), HasSubstr("\"total\":1,"));

  const Page page = Get("/peripheral/1");
  EXPECT_THAT(page.body, HasSubstr(">30%</meter> 30%</td>"));
  EXPECT_THAT(page.body, HasSubstr("<td>Ink</td><td>ink</td><td class=\"level\">some "
                                   "remains</td>"));
  EXPECT_THAT(page.body, HasSubstr("<span class=\"host-id\">host-a</span>"));
  EXPECT_THAT(Get("/host", {{"name", "host-a"}}).body,
              AllOf(HasSubstr("<title>Host &lt;b&gt;room&lt;/b&gt; (host-a) - Tandril</title>"),
                    HasSubstr("<span class=\"host-name\">&lt;b&gt;room&lt;/b&gt;</span>")));
  EXPECT_EQ(std::regex_search(page.body, std::regex("<script>|style=| on[a-z]+=\"")), false);

  const std::string api = Get("/api/peripherals/1").Text();
  // Where level or capacity is not a number the ratio is null, never 0, so a reader cannot take an
  // unknown level for an empty supply.
  EXPECT_THAT(api, HasSubstr("\"level\":\"other\",\"maxCapacity\":\"other\",\"ratio\":null,"
                             "\"text\":\"other\"}]"));
  EXPECT_THAT(api, HasSubstr("\"hostName\":\"<b>room</b>\""));
  // The list gives them in short.
  EXPECT_THAT(
      Get("/api/peripherals").Text(),
      HasSubstr("\"supplyLevels\":[{\"name\":\"<img src=x onerror=alert(1)>\",\"level\":300,"
                "\"maxCapacity\":1000},{\"name\":\"Ink\",\"level\":\"some remains\","
                "\"maxCapacity\":100},{\"name\":\"supply 3\",\"level\":\"other\","
                "\"maxCapacity\":\"other\"}],\"suppliesReadAt\":99000,"));
  EXPECT_THAT(Get("/api/hosts").Text(), HasSubstr("\"name\":\"annex\""));

  const std::string metrics = Get("/metrics").Text();
  // The metric is a fraction, not a percentage: 300 / 1000 gives 0.3 where the pages show 30%.
  EXPECT_THAT(metrics,
              HasSubstr("\ntandril_printer_supply_level_ratio{host=\"host-a\",port=\"LPT1\","
                        "model=\"ZQ Marlin\",id=\"1\",supply=\"<img src=x onerror=alert(1)>\","
                        "index=\"1\"} 0.3\n"));
  // A quote, a brace and a line end in a description stay inside its label.
  EXPECT_THAT(metrics, HasSubstr(",supply=\"Toner \\\"x\\\"}\\\\n\",index=\"1\"} 0.05\n"));
  // Of the four supplies only two have numbers for both level and capacity, index 1 of printer 1
  // and index 1 of printer 3. The other two get no sample at all.
  EXPECT_EQ(FirstGroups(metrics, std::regex("\n(tandril_printer_supply_level_ratio)\\{")).size(),
            2u);
  EXPECT_THAT(metrics,
              HasSubstr("\ntandril_host_info{host=\"host-b\\\"><b>\",name=\"annex\"} 1\n"));
}

// The fleet table's page counts and supplies, the printer page's chart, inventory and
// reset, and the same in the API.
TEST_F(ServePages, CountersShowOnTheTablesThePrinterPageAndTheApi) {
  FleetCounter counter{};
  counter.id = 1;
  counter.pages = 250;
  counter.pagesSince = 40;
  counter.resets = 1;
  std::vector<FleetStatus> rows = source_.snapshot->rows;
  // Only the code changes and the display still says READY, so the supply column must get "toner
  // low" from the code.
  rows[0].status.code = 40038;  // toner low
  source_.Set(rows, {counter});
  const Page fleet = Get("/");
  EXPECT_THAT(fleet.body, HasSubstr("<td class=\"num pages\">250</td>"));
  EXPECT_THAT(fleet.body, HasSubstr("40 (counter reset)</td>"));
  EXPECT_THAT(fleet.body, HasSubstr("<td class=\"supply-low\">toner low</td>"));
  EXPECT_THAT(fleet.body, HasSubstr("<th>Recorded by</th>"));
  EXPECT_THAT(fleet.body, Not(HasSubstr("Held by")));

  const int64_t day = 86400;
  // This is the start of the current UTC day. With a now of 100000 the remainder is 13600, so
  // today is 86400.
  const int64_t today = source_.now - source_.now % day;
  // The readings go in newest first. The older one counted 300 with 40 pages printed; in the
  // newest the count is down to 4 and is marked as a reset with 0 pages. The printer page takes
  // its lifetime from the newest reading, 4, while the fleet table and the API's pages take 250
  // from the fleet counter.
  CounterReading newest{today + 10, today + 20, 4, 0, DB_COUNTER_RESET, 0};
  CounterReading older{today - day, today - day + 5, 300, 40, 0, 0};
  source_.counters[1] = {newest, older};
  Inventory inventory{};
  std::snprintf(inventory.deviceId, sizeof inventory.deviceId, "MFG:ZQ;MDL:<b>;SN:X1;");
  std::snprintf(inventory.serial, sizeof inventory.serial, "X1");
  inventory.ignored = DB_QUERY_CONFIG;
  source_.inventories[1] = inventory;
  const Page printer = Get("/peripheral/1");
  // Of the two semicolons after the tag, the first ends the &gt; entity and the second belongs to
  // the device id.
  EXPECT_THAT(printer.body, HasSubstr("<span class=\"device-id\">MFG:ZQ;MDL:&lt;b&gt;;SN:X1;"));
  EXPECT_THAT(printer.body, HasSubstr("<span class=\"serial\">X1</span>"));
  EXPECT_THAT(printer.body, HasSubstr("INFO CONFIG (not asked again until rediscovered)"));
  EXPECT_THAT(printer.body, HasSubstr("<span class=\"lifetime\">4</span>"));
  EXPECT_THAT(printer.body, HasSubstr("the count went back to 4 (a replaced counter)"));
  const std::vector<std::string> bars = FirstGroups(
      printer.body, std::regex("<rect class=\"bar\" data-day=\"[0-9-]+\" data-pages=\"([0-9]+)\""));
  // This must stop the test when it fails, because the next lines read entries 28 and 29. The bars
  // run from the oldest day to today.
  ASSERT_EQ(bars.size(), 30u);
  EXPECT_EQ(bars[28], "40");  // yesterday
  EXPECT_EQ(bars[29], "0");   // today: the reset adds nothing
  // The reset has a mark of its own, since a bar of 0 pages would not show that anything happened
  // that day.
  EXPECT_THAT(printer.body, HasSubstr("<line class=\"reset\""));
  EXPECT_THAT(printer.body, HasSubstr("<th>Status recorded</th>"));
  EXPECT_THAT(printer.body, HasSubstr("<span class=\"holder\">-</span>"));  // nobody now

  // This host's port: its live holder and its CUPS queue, escaped.
  source_.local[1] = {"the CUPS job 8 (pid 29328, user lp)", {"office<b>"}};
  const Page held = Get("/peripheral/1");
  EXPECT_THAT(held.body,
              HasSubstr("<span class=\"holder\">the CUPS job 8 (pid 29328, user lp)</span>"));
  EXPECT_THAT(held.body, HasSubstr("<span class=\"cups-queue\">office&lt;b&gt;</span>"));

  const Page api = Get("/api/peripherals/1");
  EXPECT_THAT(api.body, HasSubstr("\"pages\":{\"lifetime\":250,\"thisMonth\":40,"));
  EXPECT_THAT(api.body, HasSubstr("\"supplies\":\"toner low\""));
  EXPECT_THAT(api.body, HasSubstr("\"counters\":[{\"since\":" + std::to_string(today + 10)));
  EXPECT_THAT(api.body, HasSubstr("\"reset\":true"));
  EXPECT_THAT(api.body, HasSubstr("\"ignored\":[\"CONFIG\"]"));
}

TEST_F(ServePages, WhatIsNotThereGetsAShortAnswer) {
  struct Case {
    const char *path;
    int status;
    const char *type;
  };
  // Ids must be written exactly: 01 is refused although printer 1 exists, and 4294967296 is 2^32,
  // which would wrap to 0 in 32 bits. The path with dots is not resolved to the style sheet it
  // would lead to. Paths under /api/ get their 404 as JSON, the others as HTML.
  const Case cases[] = {
      {"/peripheral/9", 404, "text/html; charset=utf-8"},
      {"/peripheral/0", 404, "text/html; charset=utf-8"},
      {"/peripheral/01", 404, "text/html; charset=utf-8"},
      {"/peripheral/4294967296", 404, "text/html; charset=utf-8"},
      {"/peripheral/1/x", 404, "text/html; charset=utf-8"},
      {"/api/peripherals/abc", 404, "application/json"},
      {"/api/nothing", 404, "application/json"},
      {"/etc/passwd", 404, "text/html; charset=utf-8"},
      {"/static/../static/style.css", 404, "text/html; charset=utf-8"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.path);
    const Page page = Get(c.path);
    EXPECT_EQ(page.status, c.status);
    EXPECT_EQ(page.contentType, c.type);
    EXPECT_LT(page.body.size(), 400u);
  }
  // Static files may be cached, unlike the fleet pages, which change with each read.
  EXPECT_TRUE(Get("/static/style.css").cacheable);
  EXPECT_EQ(Get("/static/refresh.js").contentType, "text/javascript; charset=utf-8");
}

// An offset past the last printer shows no made-up range, and leads back to the last page.
TEST_F(ServePages, AnOffsetPastTheEndSaysSoAndLeadsBack) {
  struct Case {
    const char *offset;
    const char *limit;
    const char *says;
    const char *previous;  // the link back, "" for none
  };
  // Offsets count from 0, so with three printers and a limit of 1 the last page starts at 2. With
  // a limit of 2 the pages start at 0 and 2, so an offset of 3 also leads back to 2. From offset 2
  // the link goes to the first page and ends after its limit, with no offset written.
  const Case cases[] = {
      {"1000000", "1", "No printers this far: 3 in all", "offset=2"},
      {"3", "2", "No printers this far: 3 in all", "offset=2"},
      {"2", "2", "Printers 3&ndash;3 of 3", "limit=2\""},
      {"0", "2", "Printers 1&ndash;2 of 3", ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.offset) + " " + c.limit);
    const Page page = Get("/", {{"offset", c.offset}, {"limit", c.limit}});
    EXPECT_EQ(page.status, 200);
    EXPECT_THAT(page.body, HasSubstr(c.says));
    // The offset asked for must not come back anywhere in the page, neither as a range nor in a
    // link.
    EXPECT_THAT(page.body, Not(HasSubstr("1000000")));
    const std::size_t back = page.body.find("rel=\"prev\"");
    if (std::string(c.previous).empty()) {
      EXPECT_EQ(back, std::string::npos);
    } else {
      ASSERT_NE(back, std::string::npos);
      // Only the rest of that one tag is searched, from rel to the closing bracket, so the address
      // must follow rel in the markup for this to find it.
      EXPECT_THAT(page.body.substr(back, page.body.find('>', back) - back), HasSubstr(c.previous));
    }
  }
}

TEST_F(ServePages, ADatabaseThatCannotBeReadGives503Everywhere) {
  source_.available = false;
  for (const char *path : {"/", "/host", "/peripheral/1", "/api/peripherals", "/api/peripherals/1",
                           "/api/hosts", "/metrics"}) {
    SCOPED_TRACE(path);
    // The name is there for /host, which needs one; the other paths are expected to give the same
    // 503 with it.
    const Page page = Get(path, {{"name", "host-a"}});
    EXPECT_EQ(page.status, 503);
    EXPECT_LT(page.body.size(), 400u);
  }
}

// Every answer says how old its fleet is; while the database does not answer, each says since
// when, and a printer whose history is not read yet is shown without it.
TEST_F(ServePages, EveryAnswerSaysHowOldItIsAndSinceWhenTheDatabaseIsSilent) {
  source_.now = 100040;  // the fleet was read at 100000
  const Page fleet = Get("/");
  EXPECT_THAT(fleet.body,
              HasSubstr("Read from the database at " + serve::UtcTime(100000) + ", 40 s ago."));
  EXPECT_THAT(fleet.body, Not(HasSubstr("has not answered")));
  // While the database answers, the source's 0 is written as null in the JSON, so it cannot be
  // read as a time.
  EXPECT_THAT(Get("/api/peripherals").body,
              HasSubstr("\"readAt\":100000,\"ageSeconds\":40,\"unansweredSince\":null,"));
  EXPECT_THAT(Get("/metrics").Text(),
              AllOf(HasSubstr("\ntandril_snapshot_age_seconds 40\n"),
                    HasSubstr("\ntandril_database_up 1\n"),
                    HasSubstr("\ntandril_database_unanswered_seconds 0\n")));

  // Two spans now differ on purpose: the fleet is 100040 - 100000 = 40 s old, but the silence has
  // lasted 100040 - 100005 = 35 s. Pending lists the printers whose history and counts have not
  // been read yet.
  source_.unansweredSince = 100005;
  source_.pending = {1};
  const std::string silence =
      "The peripheral database has not answered since " + serve::UtcTime(100005) +
      " (35 s): this page shows what was read at " + serve::UtcTime(100000) + ", 40 s ago.";
  for (const char *path : {"/", "/host", "/peripheral/1", "/peripheral/2"}) {
    SCOPED_TRACE(path);
    const Page page = Get(path, {{"name", "host-a"}});
    EXPECT_EQ(page.status, 200);
    EXPECT_THAT(page.body, HasSubstr(silence));
    EXPECT_THAT(page.body, HasSubstr(", 40 s ago.</span>"));
  }
  for (const char *path : {"/api/peripherals", "/api/peripherals/1", "/api/hosts"}) {
    SCOPED_TRACE(path);
    const Page page = Get(path);
    EXPECT_EQ(page.status, 200);
    EXPECT_THAT(page.body, HasSubstr("\"readAt\":100000,\"ageSeconds\":40,"
                                     "\"unansweredSince\":100005"));
  }
  // A silent database sets database_up to 0, but the counts from the last read are still given,
  // with the snapshot's age beside them.
  const Page metrics = Get("/metrics");
  EXPECT_THAT(metrics.Text(), AllOf(HasSubstr("\ntandril_snapshot_age_seconds 40\n"),
                                    HasSubstr("\ntandril_database_up 0\n"),
                                    HasSubstr("\ntandril_database_unanswered_seconds 35\n"),
                                    HasSubstr("tandril_peripherals{state=\"ready\"} 1\n")));

  // Printer 1's history is not read yet: its page shows its row, and says so.
  const Page waiting = Get("/peripheral/1");
  EXPECT_THAT(waiting.body, HasSubstr("ZQ Marlin"));
  EXPECT_THAT(waiting.body,
              HasSubstr("The history and page counts show once the database answers again."));
  // The fixture does hold records for printer 1, so this shows that pending alone keeps the
  // timeline off the page.
  EXPECT_THAT(waiting.body, Not(HasSubstr("<svg class=\"timeline\"")));
  // Null means not read yet. Printer 2 further down gets an empty array, which means read and
  // found empty.
  EXPECT_THAT(Get("/api/peripherals/1").body,
              HasSubstr("\"detailPending\":true,\"detailReadAt\":null,\"history\":null,"
                        "\"counters\":null,\"inventory\":null}"));
  // With 0 the database counts as answering again while printer 1 is still pending, so the
  // sentence changes from waiting for the database to being read.
  source_.unansweredSince = 0;
  EXPECT_THAT(Get("/peripheral/1").body,
              HasSubstr("The history and page counts are being read from the database"));
  // Printer 2's were read before: shown, with their own age.
  source_.detailReadAt = 99990;
  // The details carry a read time apart from the fleet's: 100040 - 99990 is 50 s, while the fleet
  // itself is 40 s old.
  EXPECT_THAT(Get("/peripheral/2").body, HasSubstr("History and page counts read at " +
                                                   serve::UtcTime(99990) + ", 50 s ago."));
  EXPECT_THAT(Get("/api/peripherals/2").body,
              HasSubstr("\"detailPending\":false,\"detailReadAt\":99990,\"history\":[]"));

  // Nothing read yet, and the database silent: the 503 says since when.
  source_.available = false;
  source_.unansweredSince = 100005;
  for (const char *path : {"/", "/api/peripherals", "/metrics"}) {
    SCOPED_TRACE(path);
    const Page page = Get(path);
    EXPECT_EQ(page.status, 503);
    // The time must be in the refusal on all three kinds of route, page, API and metrics.
    EXPECT_THAT(page.body, HasSubstr("has not answered since " + serve::UtcTime(100005)));
  }
}

}  // namespace
}  // namespace tandril::webtest
