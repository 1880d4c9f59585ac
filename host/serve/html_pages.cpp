// The pages for people: the fleet, a host, a printer.
#include <algorithm>
#include <charconv>

#include "common/field_text.h"
#include "serve/fleet_state.h"
#include "serve/fleet_table.h"
#include "serve/freshness.h"
#include "serve/pages.h"
#include "serve/pages_chart.h"
#include "serve/supplies_view.h"
#include "serve/text.h"
#include "serve/timeline.h"

namespace tandril::serve {

using host::FieldText;
namespace {

// The history table under the timeline shows the newest records; the JSON has them all.
constexpr size_t kHistoryRowsShown = 50;

// ReadAtLine is plain text and is escaped here; the result is markup that goes to HtmlPage as it
// is.
std::string Footer(const Freshness &freshness) {
  return "<span class=\"read-at\">" + Html(ReadAtLine(freshness)) +
         "</span> With JavaScript, the page refreshes itself.";
}

// The swatches use the same "s-" classes as the badges, built from StateName, so a renamed state
// needs its style renamed with it.
std::string Legend() {
  std::string html = "<ul class=\"legend\">";
  for (const State state : kStates) {
    const std::string name(StateName(state));
    html += "<li><span class=\"swatch s-" + name + "\"></span>" + name + "</li>";
  }
  return html + "</ul>";
}

// Neither argument is escaped: html is markup, so callers must pass printer or database text
// through Html first.
std::string Row(std::string_view label, std::string_view html) {
  return "<tr><th>" + std::string(label) + "</th><td>" + std::string(html) + "</td></tr>";
}

// The facts the printer gave of itself: its device ID and serial number, and its PJL answers.
std::string InventoryRows(const Inventory &inventory) {
  std::string rows;
  // Facts the printer did not give are left out, not shown as empty rows.
  const auto add = [&](std::string_view label, std::string_view text, std::string_view cls) {
    if (!text.empty()) {
      rows += Row(label, "<span class=\"" + std::string(cls) + "\">" + Html(text) + "</span>");
    }
  };
  add("Device ID", FieldText(inventory.deviceId), "device-id");
  add("Serial number", FieldText(inventory.serial), "serial");
  add("Model (PJL)", FieldText(inventory.model), "pjl-model");
  // Kept apart from add because the text goes into a pre element, which preserves its line breaks.
  if (const std::string_view config = FieldText(inventory.config); !config.empty()) {
    rows += Row("Configuration", "<pre class=\"config\">" + Html(config) + "</pre>");
  }
  std::string ignored;
  for (const auto &[bit, name] :
       {std::pair{DB_QUERY_PAGECOUNT, "INFO PAGECOUNT"}, std::pair{DB_QUERY_ID, "INFO ID"},
        std::pair{DB_QUERY_CONFIG, "INFO CONFIG"}}) {
    // Each set bit stands for a query that went unanswered. With the page count and configuration
    // bits set the row reads "INFO PAGECOUNT, INFO CONFIG", followed by the note.
    if ((inventory.ignored & bit) != 0) {
      ignored += ignored.empty() ? name : std::string(", ") + name;
    }
  }
  if (!ignored.empty()) {
    rows += Row("Not answered", Html(ignored + " (not asked again until rediscovered)"));
  }
  return rows;
}

// The page counter: lifetime, the last days as a chart, and the readings where it went back.
std::string PagesSection(const std::vector<CounterReading> &readings, int64_t now) {
  std::string html = "<h2>Pages</h2>\n";
  if (readings.empty()) {
    return html + "<p class=\"empty\">No page count read from this printer yet.</p>\n";
  }
  // The readings must come newest first: the front one supplies the lifetime count and the time it
  // was read. The test for an empty list above has to stay ahead of this.
  const CounterReading &newest = readings.front();
  html += "<table class=\"facts\">" +
          Row("Lifetime", "<span class=\"lifetime\">" + std::to_string(newest.pages) + "</span>") +
          Row("Read", Html(UtcTime(newest.until) + " (" + Age(now - newest.until) + " ago)"));
  // One row for each reading flagged as a reset, so a drop in the lifetime count is explained next
  // to it.
  for (const CounterReading &reading : readings) {
    if ((reading.flags & DB_COUNTER_RESET) != 0) {
      html +=
          Row("Counter reset", "<span class=\"reset\">" +
                                   Html(UtcTime(reading.since) + ": the count went back to " +
                                        std::to_string(reading.pages) + " (a replaced counter)") +
                                   "</span>");
    }
  }
  html += "</table>\n<figure class=\"pages\">" + PagesChartSvg(PagesPerDay(readings, now)) +
          "<figcaption>Pages per day, the last " + std::to_string(kChartDays) +
          " days</figcaption></figure>\n";
  return html;
}

// In place of the history and page counts while they are on their way from the database.
std::string DetailPending(const Freshness &freshness) {
  return std::string("<p class=\"pending\">") +
         (freshness.unansweredSince == 0
              ? "The history and page counts are being read from the database; they show when "
                "the page is loaded again."
              : "The history and page counts show once the database answers again.") +
         "</p>\n";
}

}  // namespace

// Accepts one spelling per number: no sign, no spaces, no leading zero and therefore no 0 itself.
// nullopt stands for anything else, which PeripheralPage answers with a 404.
std::optional<PeripheralId> ParseId(std::string_view text) {
  uint64_t value = 0;
  // Ten digits are enough for the largest 32-bit number, 4294967295, and cannot overflow the
  // 64-bit value they are parsed into.
  if (text.empty() || text.size() > 10 || text[0] == '0') {
    return std::nullopt;
  }
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops quietly at the first character that is no digit, so "12x" is caught by
  // comparing end. The range test comes before the cast, which would otherwise turn 4294967296
  // into 0.
  if (error != std::errc() || end != text.data() + text.size() || value > 0xFFFFFFFFull) {
    return std::nullopt;
  }
  return static_cast<PeripheralId>(value);
}

// Searches the rows one by one. The pointer leads into the snapshot, so the caller must hold the
// snapshot for as long as it uses the row.
const FleetStatus *FindRow(const Snapshot &snapshot, PeripheralId id) {
  for (const FleetStatus &row : snapshot.rows) {
    if (row.fleet.peripheral.id == id) {
      return &row;
    }
  }
  return nullptr;
}

// A query that does not parse is answered with 400 before the source is asked for anything.
Page FleetPage(FleetSource &source, const QueryLookup &lookup) {
  host::Result<FleetQuery> query = ParseFleetQuery(lookup);
  if (!query) {
    return ErrorPage(400, query.error().message);
  }
  // The shared pointer keeps this snapshot alive until the page is built, so the references and
  // views taken from it below stay valid.
  const std::shared_ptr<const Snapshot> snapshot = source.Fleet();
  const Freshness freshness = FreshnessOf(source, snapshot.get());
  if (!snapshot) {
    return ErrorPage(503, UnavailableLine(freshness));
  }
  // The fleet page is at the root, so its links need no prefix and its host name is empty, which
  // leaves the host filter free.
  const TableSite site{"./", "", ""};
  std::string body = SilenceHtml(freshness) + "<h1>Printers</h1>\n";
  NameHosts(*query, snapshot->hostNames);
  body += FleetTableHtml(*snapshot, *query, site, freshness.now);
  Page page;
  page.body = HtmlPage("Printers", "", body, Footer(freshness));
  return page;
}

// Shows the fleet table narrowed to one host, under a short table of facts. The name parameter
// holds the host's id as recorded in the rows, not the name shown in the heading.
Page HostPage(FleetSource &source, const QueryLookup &lookup) {
  host::Result<FleetQuery> query = ParseFleetQuery(lookup);
  if (!query) {
    return ErrorPage(400, query.error().message);
  }
  const std::optional<std::string> name = lookup("name");
  if (!name || name->empty()) {
    return ErrorPage(400, "name the host: /host?name=HOST");
  }
  const std::shared_ptr<const Snapshot> snapshot = source.Fleet();
  const Freshness freshness = FreshnessOf(source, snapshot.get());
  if (!snapshot) {
    return ErrorPage(503, UnavailableLine(freshness));
  }
  // Counted over the whole snapshot, before the model and state filters, so the facts describe the
  // host and a filter that matches nothing does not become a 404.
  size_t printers = 0;
  int64_t lastSeen = 0;
  for (const FleetStatus &row : snapshot->rows) {
    if (FieldText(row.fleet.host) == *name) {
      ++printers;
      lastSeen = std::max(lastSeen, row.fleet.peripheral.lastSeen);
    }
  }
  if (printers == 0) {
    return ErrorPage(404, "No printers of this host in the database.");
  }
  // Replaces any host filter that came with the request. exactHost goes with it because the name
  // here is a whole id, compared in full in the loop above.
  query->host = *name;
  query->exactHost = true;
  // TableSite holds views: hostName points into name, which lives until the function returns.
  const TableSite site{"host", "", *name};
  const std::string_view hostName = HostNameOf(*snapshot, *name);
  // A host without a known name is headed by its id.
  std::string body = SilenceHtml(freshness) + "<h1>Host <span class=\"host-name\">" +
                     Html(hostName.empty() ? std::string_view(*name) : hostName) +
                     "</span></h1>\n<table class=\"facts\">" +
                     Row("Host id", "<span class=\"host-id\">" + Html(*name) + "</span>") +
                     Row("Printers", std::to_string(printers)) +
                     Row("Last seen", Html(UtcTime(lastSeen))) + "</table>\n";
  body += FleetTableHtml(*snapshot, *query, site, freshness.now);
  Page page;
  page.body = HtmlPage("Host " + HostTitle(*snapshot, *name), "", body, Footer(freshness));
  return page;
}

// The checks run from cheap to dear: the number's form, then the snapshot, then the row, and the
// detail last. A number that is malformed and one that is unknown both give 404, and a missing
// snapshot gives 503.
Page PeripheralPage(FleetSource &source, std::string_view idText) {
  const std::optional<PeripheralId> id = ParseId(idText);
  if (!id) {
    return ErrorPage(404, "No such printer: the address ends in a printer's number.");
  }
  const std::shared_ptr<const Snapshot> snapshot = source.Fleet();
  const Freshness freshness = FreshnessOf(source, snapshot.get());
  if (!snapshot) {
    return ErrorPage(503, UnavailableLine(freshness));
  }
  const FleetStatus *row = FindRow(*snapshot, *id);
  if (row == nullptr) {
    return ErrorPage(404, "No printer with this number in the database.");
  }
  // Asked for only now that the printer is known, so that no request fills the reads with
  // numbers that are not there.
  const std::shared_ptr<const PeripheralDetail> detail = source.Detail(*id);
  const PeripheralRecord &p = row->fleet.peripheral;
  const std::string host(FieldText(row->fleet.host));
  const std::string state(StateName(StateOf(*row)));
  const int64_t now = freshness.now;
  std::string body =
      SilenceHtml(freshness) + "<h1 class=\"model\">" + Html(FieldText(p.name)) + "</h1>\n";
  body += "<table class=\"facts\">";
  body += Row("Number", std::to_string(p.id));
  // This page sits one level down, at peripheral/ID, so links from it need "../"; HtmlPage gets
  // the same prefix.
  body += Row("Host", HostLinkHtml(*snapshot, host, "../"));
  body += Row("Host id", "<span class=\"host-id\">" + Html(host) + "</span>");
  body += Row("Port", Html(FieldText(p.port)));
  body += Row("Connection type", Html(FieldText(p.type)));
  body += Row("First seen", Html(UtcTime(p.firstSeen)));
  body += Row("Last seen", Html(UtcTime(p.lastSeen) + " (" + Age(now - p.lastSeen) + " ago)"));
  body += Row("State", "<span class=\"badge s-" + state + "\">" + state + "</span>");
  // Asked of the source for this row while the page is built, so it does not come from the
  // snapshot and can be newer than the status shown below.
  const LocalPort local = source.Local(*row);
  body += Row("Held now", local.holder.empty()
                              ? std::string("<span class=\"holder\">-</span>")
                              : "<span class=\"holder\">" + Html(local.holder) + "</span>");
  if (!local.cupsQueues.empty()) {
    std::string queues;
    // Each queue name is escaped separately and then joined, as Row takes finished markup.
    for (const std::string &queue : local.cupsQueues) {
      queues += (queues.empty() ? "" : ", ") + Html(queue);
    }
    body += Row("CUPS queue", "<span class=\"cups-queue\">" + queues + "</span>");
  }
  // Both rows are left out when no status was recorded, since the record would hold nothing to
  // show.
  if (row->hasStatus != 0) {
    body += Row("Last status", Html(RecordSummary(row->status)));
    body += Row("Status recorded", "<span class=\"recorded\">" + Html(UtcTime(row->status.until)) +
                                       " (" + Html(Age(now - row->status.until)) + " ago)</span>");
  }
  // Two tests: the detail may still be on its way, and a detail that has arrived may hold no
  // inventory.
  if (detail && detail->inventory) {
    body += InventoryRows(*detail->inventory);
  }
  body += "</table>\n";
  // Supplies come with the fleet: shown even while the history is on its way.
  body += SuppliesSectionHtml(FindSupplies(*snapshot, p.id),
                              row->hasStatus != 0 ? SupplyWords(row->status) : "", now);
  // The page ends early but is still a normal answer with the facts and supplies. What follows
  // reads detail without testing it again, so this return must stay ahead of it.
  if (!detail) {
    body += DetailPending(freshness);
    Page page;
    page.body = HtmlPage("Printer " + std::to_string(p.id), "../", body, Footer(freshness));
    return page;
  }
  const std::vector<StatusRecord> &history = detail->history;
  // The detail is read apart from the snapshot and has a time of its own. It may have arrived
  // after now was taken, so the age is held at 0 or more: read at 103 with now at 100 shows 0.
  body += "<p class=\"detail-read-at\">History and page counts read at " +
          Html(UtcTime(detail->readAt)) + ", " +
          Html(Age(std::max<int64_t>(0, now - detail->readAt))) + " ago.</p>\n";
  body += PagesSection(detail->counters, now);
  body += "<h2>Status history</h2>\n";
  if (history.empty()) {
    body += "<p class=\"empty\">No status recorded for this printer yet.</p>\n";
  } else {
    // The timeline gets the whole history; the row limit applies to the table below it alone.
    body += "<figure class=\"history\">" + TimelineSvg(history, now) + Legend() + "</figure>\n";
    body +=
        "<table class=\"events\"><thead><tr><th>From</th><th>To</th><th>State</th>"
        "<th>Code</th><th>Display</th><th>Online</th><th>Lines</th><th>Recorded by</th></tr>"
        "</thead><tbody>\n";
    // Stops at whichever comes first, the end of the history or the limit: 12 records give 12
    // rows, 80 give 50.
    for (size_t i = 0; i < history.size() && i < kHistoryRowsShown; ++i) {
      const StatusRecord &s = history[i];
      // The state is worked out from each old record, not from the printer's current row, so a row
      // keeps the state of its own time.
      const std::string name(StateName(StateOf(s)));
      // The present bits are tested as in the fleet table, so a field that was not read shows "-"
      // and not a zero or "no".
      body += "<tr><td class=\"time\">" + Html(UtcTime(s.since)) + "</td><td class=\"time\">" +
              Html(UtcTime(s.until)) + "</td><td><span class=\"badge s-" + name + "\">" + name +
              "</span></td><td class=\"num\">" +
              ((s.present & DB_STATUS_CODE) != 0 ? std::to_string(s.code) : "-") + "</td><td>" +
              ((s.present & DB_STATUS_DISPLAY) != 0 ? Html(FieldText(s.display)) : "-") +
              "</td><td>" +
              ((s.present & DB_STATUS_ONLINE) != 0 ? (s.online != 0 ? "yes" : "no") : "-") +
              "</td><td>" + Html(LineWords(s)) + "</td><td>" +
              (FieldText(s.heldBy).empty() ? "-" : Html(FieldText(s.heldBy))) + "</td></tr>\n";
    }
    body += "</tbody></table>\n";
  }
  Page page;
  page.body = HtmlPage("Printer " + std::to_string(p.id), "../", body, Footer(freshness));
  return page;
}

}  // namespace tandril::serve
