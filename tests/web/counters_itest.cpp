// Page counters from printer to page: two jobs printed through the command and read back by
// status show on the fleet page, the printer page's chart, the API and /metrics; a supply
// that is low and a counter that went back are marked. In Debian's chromium, headless.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "support/cli_run.h"
#include "support/vprinter_mount.h"
#include "tandril/peridb_host.h"
#include "web/page_text.h"
#include "web/web_support.h"

namespace tandril::webtest {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using testsupport::TestEnvironment;
using testsupport::VPrinterMount;

class CountersPage : public ::testing::Test {
 protected:
  void SetUp() override {
    // The host's own name, recorded at its first registration: hostile, so every page
    // must show it as text.
    setenv("TANDRIL_HOST_NAME", kHostName, 1);
    ASSERT_TRUE(printer_.ok()) << printer_.error();
    ASSERT_TRUE(clitest::SetTwoPrinters(printer_));
    env_.WriteRegistry(true, true, &printer_);
    const clitest::CliRun discover = clitest::RunCli({"--json", "discover"}, nullptr, 60);
    ASSERT_EQ(discover.exit, 0) << clitest::Describe(discover);
    const std::size_t at = discover.out.find("\"port\":\"LPT2\"");
    const std::size_t entry = discover.out.rfind("{\"id\":", at);
    ASSERT_NE(entry, std::string::npos) << discover.out;
    id_ = std::to_string(std::stoul(discover.out.substr(entry + 6)));
  }

  void Status() {
    const clitest::CliRun run = clitest::RunCli({"status", id_});
    ASSERT_EQ(run.exit, 0) << clitest::Describe(run);
  }

  // The text of the fleet row's cell of `cls` (its first class).
  static std::string RowCell(const std::string &dom, const std::string &id,
                             const std::string &cls) {
    const std::size_t row = dom.find("data-id=\"" + id + "\"");
    const std::size_t end = dom.find("</tr>", row);
    const std::regex cell("<td class=\"" + cls + "[^\"]*\"[^>]*>([^<]*)</td>");
    std::smatch m;
    const std::string html = row == std::string::npos ? "" : dom.substr(row, end - row);
    return std::regex_search(html, m, cell) ? m[1].str() : "";
  }

  void TearDown() override { unsetenv("TANDRIL_HOST_NAME"); }

  static constexpr const char *kHostName = "<img src=x onerror=alert(1)> \"room\" & co";

  VPrinterMount printer_;
  TestEnvironment env_;
  std::string id_;
};

TEST_F(CountersPage, PagesOfTwoJobsASupplyLowAndACounterReset) {
  ASSERT_TRUE(printer_.WriteCtl(1, "pagecount", "120"));
  Status();
  const std::string job = env_.dir() + "/three.txt";
  clitest::WriteFile(job, "page one\fpage two\fpage three\f");
  for (int i = 0; i < 2; ++i) {
    const clitest::CliRun run = clitest::RunCli({"print", id_, job, "--answer-wait", "0"});
    ASSERT_EQ(run.exit, 0) << clitest::Describe(run);
  }
  ASSERT_TRUE(printer_.SetStatus(1, "10006 TRUE TONER LOW"));
  Status();
  {
    ServeProcess serve({"--listen", "127.0.0.1:0"});
    ASSERT_TRUE(serve.ok()) << serve.Log();
    const BrowserRun fleet = Browse(serve.url(), true);
    ASSERT_EQ(fleet.exit, 0) << fleet.log;
    EXPECT_EQ(RowCell(fleet.dom, id_, "num pages"), "126") << fleet.dom;
    EXPECT_EQ(RowCell(fleet.dom, id_, "num month"), "6");
    EXPECT_EQ(RowCell(fleet.dom, id_, "supply-low"), "toner low");
    EXPECT_THAT(ConsoleLines(fleet.log), IsEmpty()) << fleet.log;

    const BrowserRun page = Browse(serve.url() + "peripheral/" + id_, true);
    ASSERT_EQ(page.exit, 0) << page.log;
    EXPECT_THAT(page.dom, HasSubstr("<svg class=\"pages-chart\""));
    // Today's bar holds the six pages; the thirty days are all drawn.
    const std::vector<std::string> bars =
        FirstGroups(page.dom, std::regex("<rect class=\"bar\" data-day=\"[0-9-]+\" "
                                         "data-pages=\"([0-9]+)\""));
    ASSERT_EQ(bars.size(), 30u) << page.dom;
    EXPECT_EQ(bars.back(), "6");
    EXPECT_THAT(page.dom, HasSubstr("<span class=\"lifetime\">126</span>"));
    EXPECT_THAT(page.dom, HasSubstr("<span class=\"pjl-model\">Orvale P20</span>"));
    EXPECT_THAT(page.dom, HasSubstr("<span class=\"device-id\">MFG:Orvale;MDL:Orvale P20;"));
    EXPECT_THAT(ConsoleLines(page.log), IsEmpty()) << page.log;

    const HttpAnswer metrics = Get(serve.url(), "/metrics");
    ASSERT_EQ(metrics.status, 200);
    EXPECT_THAT(metrics.body, ::testing::ContainsRegex(
                                  "\ntandril_printer_pages_total\\{host=\"[^\"]+\",port=\"LPT2\","
                                  "model=\"Orvale P20\",id=\"" +
                                  id_ + "\"\\} 126\n"));
    EXPECT_THAT(metrics.body,
                HasSubstr(",model=\"Orvale P20\",id=\"" + id_ + "\",supply=\"toner\"} 1\n"));
    const HttpAnswer api = Get(serve.url(), "/api/peripherals/" + id_);
    EXPECT_THAT(api.body, HasSubstr("\"pages\":{\"lifetime\":126,\"thisMonth\":6,"));
  }

  // The counter goes back (a replaced board): kept, marked, and no pages taken off.
  ASSERT_TRUE(printer_.WriteCtl(1, "pagecount", "2"));
  Status();
  // Supply levels as a network printer's poll records them: a number of its capacity, and
  // the special values, which are words and never numbers.
  {
    SupplyLevel levels[3]{};
    levels[0] = {1, 1200, 4000, 3, "Black <Toner>"};
    levels[1] = {2, DB_SUPPLY_LEVEL_SOME, DB_SUPPLY_LEVEL_UNKNOWN, 9, "Drum"};
    levels[2] = {3, 150, DB_SUPPLY_LEVEL_UNKNOWN, 4, ""};
    ASSERT_EQ(DBOpen(nullptr), DB_OK) << DBLastError();
    ASSERT_EQ(DBSetSupplies(static_cast<PeripheralId>(std::stoul(id_)), levels, 3, 0), DB_OK)
        << DBLastError();
    DBClose();
  }
  ServeProcess serve({"--listen", "127.0.0.1:0"});
  ASSERT_TRUE(serve.ok()) << serve.Log();
  const BrowserRun fleet = Browse(serve.url(), false);
  ASSERT_EQ(fleet.exit, 0) << fleet.log;
  EXPECT_EQ(RowCell(fleet.dom, id_, "num pages"), "2");
  EXPECT_EQ(RowCell(fleet.dom, id_, "num month"), "6 (counter reset)");
  const BrowserRun page = Browse(serve.url() + "peripheral/" + id_, false);
  ASSERT_EQ(page.exit, 0) << page.log;
  EXPECT_THAT(page.dom, HasSubstr("the count went back to 2 (a replaced counter)"));
  EXPECT_THAT(page.dom, HasSubstr("<line class=\"reset\""));

  // The supplies on the fleet row and the printer page, as percentages and words.
  const std::size_t row = fleet.dom.find("data-id=\"" + id_ + "\"");
  const std::string rowHtml = fleet.dom.substr(row, fleet.dom.find("</tr>", row) - row);
  EXPECT_THAT(rowHtml, HasSubstr("Black &lt;Toner&gt; <span class=\"level\">30%</span>"));
  EXPECT_THAT(rowHtml, HasSubstr("Drum <span class=\"level\">some remains</span>"));
  EXPECT_THAT(rowHtml,
              HasSubstr("waste toner <span class=\"level\">150 (capacity unknown)</span>"));
  EXPECT_THAT(page.dom, ::testing::ContainsRegex("<meter [^>]*value=\"0.3\"[^>]*>30%</meter> 30%"));
  EXPECT_THAT(page.dom, HasSubstr("<td>Drum</td><td>photoconductor</td><td class=\"level\">some "
                                  "remains</td>"));
  // The host by its name, escaped, its id beside it.
  EXPECT_THAT(rowHtml, HasSubstr("&lt;img src=x onerror=alert(1)&gt; \"room\" &amp; co</a>"));
  EXPECT_THAT(page.dom, HasSubstr("<span class=\"host-id\">"));
  EXPECT_THAT(page.dom, Not(HasSubstr("<img src=x")));
  EXPECT_THAT(ConsoleLines(page.log), IsEmpty()) << page.log;

  const HttpAnswer api = Get(serve.url(), "/api/peripherals/" + id_);
  EXPECT_THAT(api.body,
              HasSubstr("\"supplyLevels\":[{\"index\":1,\"name\":\"Black <Toner>\","
                        "\"description\":\"Black <Toner>\",\"kind\":3,\"level\":1200,"
                        "\"maxCapacity\":4000,\"ratio\":0.3,\"text\":\"30%\"},"
                        "{\"index\":2,\"name\":\"Drum\",\"description\":\"Drum\",\"kind\":9,"
                        "\"level\":\"some remains\",\"maxCapacity\":\"unknown\",\"ratio\":null,"));
  EXPECT_THAT(api.body,
              HasSubstr("\"hostName\":\"<img src=x onerror=alert(1)> \\\"room\\\" & co\""));
  const HttpAnswer metrics = Get(serve.url(), "/metrics");
  EXPECT_THAT(metrics.body,
              ::testing::ContainsRegex(
                  "\ntandril_printer_supply_level_ratio\\{host=\"[^\"]+\",port=\"LPT2\","
                  "model=\"Orvale P20\",id=\"" +
                  id_ + "\",supply=\"Black <Toner>\",index=\"1\"\\} 0.3\n"));
  // Only where both are numbers: one sample for the three supplies.
  EXPECT_EQ(
      FirstGroups(metrics.body, std::regex("\n(tandril_printer_supply_level_ratio)\\{")).size(),
      1u);
  EXPECT_THAT(metrics.body,
              HasSubstr(",name=\"<img src=x onerror=alert(1)> \\\"room\\\" & co\"} 1\n"));
}

}  // namespace
}  // namespace tandril::webtest
