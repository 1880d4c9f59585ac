// The JSON answers and the metrics: the same rows as the pages, for scripts and monitoring.
#include <array>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "common/escape.h"
#include "common/json.h"

#include "common/field_text.h"
#include "common/supply_text.h"
#include "serve/fleet_state.h"
#include "serve/freshness.h"
#include "serve/pages.h"
#include "serve/supplies_view.h"
#include "serve/text.h"

namespace tandril::serve {

using host::FieldText;
namespace {

Page JsonPage(std::string body) {
  Page page;
  page.contentType = "application/json";
  page.body = std::move(body);
  page.body += "\n";
  return page;
}

std::string StatusJson(const StatusRecord &s) {
  host::JsonObject json;
  json.AddNumber("since", s.since)
      .AddNumber("until", s.until)
      .AddText("state", StateName(StateOf(s)));
  if ((s.present & DB_STATUS_CODE) != 0) {
    json.AddNumber("code", s.code);
  } else {
    json.AddNull("code");
  }
  if ((s.present & DB_STATUS_DISPLAY) != 0) {
    json.AddText("display", FieldText(s.display));
  } else {
    json.AddNull("display");
  }
  if ((s.present & DB_STATUS_ONLINE) != 0) {
    json.AddBool("online", s.online != 0);
  } else {
    json.AddNull("online");
  }
  if ((s.present & DB_STATUS_LINES) != 0) {
    const auto bit = [&](uint32_t mask) { return (s.lines & mask) != 0; };
    json.AddJson("lines", host::JsonObject()
                              .AddBool("paperOut", bit(DB_LINE_PAPER_OUT))
                              .AddBool("offline", bit(DB_LINE_OFFLINE))
                              .AddBool("error", bit(DB_LINE_ERROR))
                              .AddBool("busy", bit(DB_LINE_BUSY))
                              .Text());
  } else {
    json.AddNull("lines");
  }
  if (FieldText(s.heldBy).empty()) {
    json.AddNull("heldBy");
  } else {
    json.AddText("heldBy", FieldText(s.heldBy));
  }
  return json.Text();
}

// A printer's page count in the snapshot: {"lifetime", "thisMonth", "resets", "at"}, or null.
std::string PagesJson(const Snapshot &snapshot, PeripheralId id) {
  const FleetCounter *counter = FindCounter(snapshot, id);
  if (counter == nullptr) {
    return "null";
  }
  return host::JsonObject()
      .AddNumber("lifetime", static_cast<int64_t>(counter->pages))
      .AddNumber("thisMonth", static_cast<int64_t>(counter->pagesSince))
      .AddNumber("monthStart", snapshot.monthStart)
      .AddNumber("resets", counter->resets)
      .AddNumber("at", counter->at)
      .Text();
}

std::string ReadingJson(const CounterReading &r) {
  return host::JsonObject()
      .AddNumber("since", r.since)
      .AddNumber("until", r.until)
      .AddNumber("pages", static_cast<int64_t>(r.pages))
      .AddNumber("added", static_cast<int64_t>(r.added))
      .AddBool("reset", (r.flags & DB_COUNTER_RESET) != 0)
      .Text();
}

std::string InventoryJson(const std::optional<Inventory> &inventory) {
  if (!inventory) {
    return "null";
  }
  std::vector<std::string> ignored;
  for (const auto &[bit, name] :
       {std::pair{DB_QUERY_PAGECOUNT, "PAGECOUNT"}, std::pair{DB_QUERY_ID, "ID"},
        std::pair{DB_QUERY_CONFIG, "CONFIG"}}) {
    if ((inventory->ignored & bit) != 0) {
      ignored.push_back(host::JsonQuote(name));
    }
  }
  return host::JsonObject()
      .AddNumber("at", inventory->at)
      .AddText("model", FieldText(inventory->model))
      .AddText("serial", FieldText(inventory->serial))
      .AddText("deviceId", FieldText(inventory->deviceId))
      .AddText("config", FieldText(inventory->config))
      .AddJson("ignored", host::JsonArray(ignored))
      .Text();
}

// A fleet row's fields; the single answer adds the history.
// The list answers each printer's supplies in short (a name, the level and capacity as a
// number or the special value's word): a thousand printers stay well within a megabyte. One
// printer's answer has them whole.
enum class SupplyDetail { kShort, kWhole };

host::JsonObject RowJson(const Snapshot &snapshot, const FleetStatus &row,
                         SupplyDetail detail = SupplyDetail::kShort) {
  const PeripheralRecord &p = row.fleet.peripheral;
  host::JsonObject json;
  json.AddNumber("id", p.id)
      .AddText("host", FieldText(row.fleet.host))
      .AddText("model", FieldText(p.name))
      .AddText("port", FieldText(p.port))
      .AddText("type", FieldText(p.type))
      .AddNumber("firstSeen", p.firstSeen)
      .AddNumber("lastSeen", p.lastSeen)
      .AddText("state", StateName(StateOf(row)));
  if (row.hasStatus != 0) {
    json.AddJson("status", StatusJson(row.status));
  } else {
    json.AddNull("status");
  }
  json.AddJson("pages", PagesJson(snapshot, p.id));
  const std::string_view supplies = row.hasStatus != 0 ? SupplyWords(row.status) : "";
  if (supplies.empty()) {
    json.AddNull("supplies");
  } else {
    json.AddText("supplies", supplies);
  }
  // The levels as last read, where the printer reports them.
  const std::span<const FleetSupply> levels = FindSupplies(snapshot, p.id);
  if (levels.empty()) {
    json.AddNull("supplyLevels").AddNull("suppliesReadAt");
  } else {
    json.AddJson("supplyLevels",
                 detail == SupplyDetail::kWhole ? SuppliesJson(levels) : ShortSuppliesJson(levels))
        .AddNumber("suppliesReadAt", levels[0].at);
  }
  // The name the host gave itself, beside its id in "host".
  if (const std::string_view name = HostNameOf(snapshot, FieldText(row.fleet.host)); name.empty()) {
    json.AddNull("hostName");
  } else {
    json.AddText("hostName", name);
  }
  return json;
}

}  // namespace

Page ApiPeripherals(FleetSource &source, const QueryLookup &lookup) {
  // Scripts get the largest page unless they ask for less.
  const QueryLookup withLimit = [&](std::string_view name) -> std::optional<std::string> {
    std::optional<std::string> value = lookup(name);
    if (name == "limit" && (!value || value->empty())) {
      return std::to_string(kMaxPageRows);
    }
    return value;
  };
  host::Result<FleetQuery> query = ParseFleetQuery(withLimit);
  if (!query) {
    return ErrorJson(400, query.error().message);
  }
  const std::shared_ptr<const Snapshot> snapshot = source.Fleet();
  const Freshness freshness = FreshnessOf(source, snapshot.get());
  if (!snapshot) {
    return ErrorJson(503, UnavailableLine(freshness));
  }
  NameHosts(*query, snapshot->hostNames);
  const FleetSlice slice = Select(snapshot->rows, *query, snapshot->hostNames);
  // The rows go straight into the one answer: a thousand of them are most of a megabyte, and
  // every copy of that is held by each request at once.
  host::JsonObject fields;
  fields.AddNumber("total", static_cast<int64_t>(slice.matched))
      .AddNumber("offset", static_cast<int64_t>(query->offset))
      .AddNumber("limit", static_cast<int64_t>(query->limit));
  AddFreshness(fields, freshness);
  std::string head = fields.AddNull("peripherals").Text();
  head.resize(head.size() - std::string_view("null}").size());
  std::string body;
  body.reserve(head.size() + slice.rows.size() * 768 + 4);
  body += head;
  body += '[';
  for (size_t i = 0; i < slice.rows.size(); ++i) {
    if (i > 0) {
      body += ',';
    }
    body += RowJson(*snapshot, *slice.rows[i]).Text();
  }
  body += "]}";
  return JsonPage(std::move(body));
}

Page ApiPeripheral(FleetSource &source, std::string_view idText) {
  const std::optional<PeripheralId> id = ParseId(idText);
  if (!id) {
    return ErrorJson(404, "no such peripheral");
  }
  const std::shared_ptr<const Snapshot> snapshot = source.Fleet();
  const Freshness freshness = FreshnessOf(source, snapshot.get());
  if (!snapshot) {
    return ErrorJson(503, UnavailableLine(freshness));
  }
  const FleetStatus *row = FindRow(*snapshot, *id);
  if (row == nullptr) {
    return ErrorJson(404, "no such peripheral");
  }
  const std::shared_ptr<const PeripheralDetail> detail = source.Detail(*id);
  host::JsonObject json = RowJson(*snapshot, *row, SupplyDetail::kWhole);
  AddFreshness(json, freshness);
  if (!detail) {
    // On their way from the database: a later request has them.
    return JsonPage(json.AddBool("detailPending", true)
                        .AddNull("detailReadAt")
                        .AddNull("history")
                        .AddNull("counters")
                        .AddNull("inventory")
                        .Text());
  }
  std::vector<std::string> statuses;
  statuses.reserve(detail->history.size());
  for (const StatusRecord &status : detail->history) {
    statuses.push_back(StatusJson(status));
  }
  std::vector<std::string> counts;
  counts.reserve(detail->counters.size());
  for (const CounterReading &reading : detail->counters) {
    counts.push_back(ReadingJson(reading));
  }
  return JsonPage(json.AddBool("detailPending", false)
                      .AddNumber("detailReadAt", detail->readAt)
                      .AddJson("history", host::JsonArray(statuses))
                      .AddJson("counters", host::JsonArray(counts))
                      .AddJson("inventory", InventoryJson(detail->inventory))
                      .Text());
}

Page ApiHosts(FleetSource &source) {
  const std::shared_ptr<const Snapshot> snapshot = source.Fleet();
  const Freshness freshness = FreshnessOf(source, snapshot.get());
  if (!snapshot) {
    return ErrorJson(503, UnavailableLine(freshness));
  }
  struct HostCount {
    size_t printers = 0;
    int64_t lastSeen = 0;
    std::array<size_t, kStates.size()> states{};
  };
  std::map<std::string_view, HostCount> hosts;
  for (const FleetStatus &row : snapshot->rows) {
    HostCount &host = hosts[FieldText(row.fleet.host)];
    ++host.printers;
    host.lastSeen = std::max(host.lastSeen, row.fleet.peripheral.lastSeen);
    ++host.states[static_cast<size_t>(StateOf(row))];
  }
  std::vector<std::string> entries;
  for (const auto &[name, host] : hosts) {
    host::JsonObject states;
    for (size_t i = 0; i < kStates.size(); ++i) {
      states.AddNumber(StateName(kStates[i]), static_cast<int64_t>(host.states[i]));
    }
    host::JsonObject entry;
    entry.AddText("host", name)
        .AddNumber("peripherals", static_cast<int64_t>(host.printers))
        .AddNumber("lastSeen", host.lastSeen)
        .AddJson("states", states.Text());
    if (const std::string_view given = HostNameOf(*snapshot, name); !given.empty()) {
      entry.AddText("name", given);
    } else {
      entry.AddNull("name");
    }
    entries.push_back(entry.Text());
  }
  host::JsonObject json;
  json.AddJson("hosts", host::JsonArray(entries));
  AddFreshness(json, freshness);
  return JsonPage(json.Text());
}

namespace {

// Reachable: it said something, and not that it is offline.
bool Up(State state) {
  return state != State::kOffline && state != State::kUnknown;
}

// Where the text goes: counted first, so that the text is made in one allocation of its
// exact size (a site's metrics are megabytes, kept while scrapes share them).
struct Out {
  std::string *text = nullptr;  // null: only count
  size_t size = 0;
  Out &operator<<(std::string_view piece) {
    size += piece.size();
    if (text != nullptr) {
      text->append(piece);
    }
    return *this;
  }
};

void Family(Out &out, std::string_view name, std::string_view type, std::string_view help) {
  out << "# HELP " << name << " " << help << "\n# TYPE " << name << " " << type << "\n";
}

void Sample(Out &out, std::string_view name, std::string_view labels, std::string_view extra,
            std::string_view value) {
  out << name << "{" << labels << extra << "} " << value << "\n";
}

// A supply's sample after the printer's labels (its own labels and its value); nothing where
// level or capacity is not a number. Made in each pass rather than kept: a site has several
// supplies per printer.
void SupplySample(Out &out, std::string_view labels, const SupplyLevel &supply) {
  if (const std::optional<double> ratio = host::SupplyRatio(supply)) {
    out << "tandril_printer_supply_level_ratio{" << labels
        << ",supply=" << MetricLabel(host::SupplyName(supply)) << ",index=\""
        << std::to_string(supply.index) << "\"} " << host::RatioText(*ratio) << "\n";
  }
}

void WriteMetrics(const Snapshot &snapshot, const std::vector<std::string> &labels,
                  const std::array<size_t, kStates.size()> &counts, Out &out) {
  const std::vector<FleetStatus> &rows = snapshot.rows;
  Family(out, "tandril_peripherals", "gauge",
         "Printers in the database, by the state of their last status.");
  for (size_t i = 0; i < kStates.size(); ++i) {
    out << "tandril_peripherals{state=\"" << StateName(kStates[i]) << "\"} "
        << std::to_string(counts[i]) << "\n";
  }
  // Hosts by the names they gave themselves: joined on `host` where a dashboard wants a
  // name, so that renaming a host starts no new series.
  Family(out, "tandril_host_info", "gauge", "The name a host gave itself, as a label; always 1.");
  for (const HostName &name : snapshot.hostNames) {
    out << "tandril_host_info{host=" << MetricLabel(FieldText(name.host))
        << ",name=" << MetricLabel(FieldText(name.name)) << "} 1\n";
  }
  const int64_t now = snapshot.readAt;
  Family(out, "tandril_peripheral_last_seen_age_seconds", "gauge",
         "Seconds since discovery last saw the printer.");
  for (const FleetStatus &row : rows) {
    const PeripheralRecord &p = row.fleet.peripheral;
    out << "tandril_peripheral_last_seen_age_seconds{host="
        << MetricLabel(FieldText(row.fleet.host)) << ",id=\"" << std::to_string(p.id)
        << "\",port=" << MetricLabel(FieldText(p.port)) << "} "
        << std::to_string(std::max<int64_t>(0, now - p.lastSeen)) << "\n";
  }
  Family(out, "tandril_printer_up", "gauge",
         "1 when the printer's last status says it answers and is online, else 0.");
  for (size_t i = 0; i < rows.size(); ++i) {
    Sample(out, "tandril_printer_up", labels[i], "", Up(StateOf(rows[i])) ? "1" : "0");
  }
  Family(out, "tandril_printer_state", "gauge",
         "The state of the printer's last status, as a label; always 1.");
  for (size_t i = 0; i < rows.size(); ++i) {
    Sample(out, "tandril_printer_state", labels[i],
           ",state=\"" + std::string(StateName(StateOf(rows[i]))) + "\"", "1");
  }
  Family(out, "tandril_printer_pages_total", "counter",
         "The printer's lifetime page counter as last read (it restarts when the counter is "
         "replaced).");
  for (size_t i = 0; i < rows.size(); ++i) {
    if (const FleetCounter *counter = FindCounter(snapshot, rows[i].fleet.peripheral.id)) {
      Sample(out, "tandril_printer_pages_total", labels[i], "", std::to_string(counter->pages));
    }
  }
  Family(out, "tandril_printer_supply_level_ratio", "gauge",
         "A supply's level from 0 to 1 of its capacity, where the printer reports both as "
         "numbers.");
  for (size_t i = 0; i < rows.size(); ++i) {
    for (const FleetSupply &supply : FindSupplies(snapshot, rows[i].fleet.peripheral.id)) {
      SupplySample(out, labels[i], supply.supply);
    }
  }
  Family(out, "tandril_printer_supply_low", "gauge",
         "1 when the printer's last status says a supply is low or empty.");
  for (size_t i = 0; i < rows.size(); ++i) {
    const std::string_view supplies = rows[i].hasStatus != 0 ? SupplyWords(rows[i].status) : "";
    if (!supplies.empty()) {
      Sample(out, "tandril_printer_supply_low", labels[i], ",supply=\"toner\"", "1");
    }
  }
}

// The metrics text of one fleet read.
std::string MetricsText(const Snapshot &snapshot) {
  std::array<size_t, kStates.size()> counts{};
  // Each printer's labels, made once for every series: host, port, model, and the id that
  // tells apart two rows of one port and model.
  std::vector<std::string> labels;
  labels.reserve(snapshot.rows.size());
  for (const FleetStatus &row : snapshot.rows) {
    ++counts[static_cast<size_t>(StateOf(row))];
    const PeripheralRecord &p = row.fleet.peripheral;
    labels.push_back("host=" + MetricLabel(FieldText(row.fleet.host)) + ",port=" +
                     MetricLabel(FieldText(p.port)) + ",model=" + MetricLabel(FieldText(p.name)) +
                     ",id=\"" + std::to_string(p.id) + "\"");
  }
  Out count;
  WriteMetrics(snapshot, labels, counts, count);
  std::string text;
  text.reserve(count.size);
  Out out{&text};
  WriteMetrics(snapshot, labels, counts, out);
  return text;
}

// The text of the newest fleet read, made once for all the scrapes that ask for it: a site's
// metrics are megabytes, and each scrape holds a reference rather than a copy.
struct MetricsCache {
  std::mutex mutex;
  std::weak_ptr<const Snapshot> of;
  std::shared_ptr<const std::string> text;
};

}  // namespace

Page Metrics(FleetSource &source) {
  const std::shared_ptr<const Snapshot> snapshot = source.Fleet();
  const Freshness freshness = FreshnessOf(source, snapshot.get());
  if (!snapshot) {
    Page page = ErrorPage(503, kUnavailable);
    page.contentType = "text/plain; charset=utf-8";
    page.body = UnavailableLine(freshness) + "\n";
    return page;
  }
  static MetricsCache cache;
  Page page;
  page.contentType = "text/plain; version=0.0.4; charset=utf-8";
  // The ages change with every scrape; the fleet's text is shared after them.
  page.body = FreshnessMetrics(freshness);
  {
    // Scrapes that come while it is made wait for it rather than make one each.
    const std::lock_guard<std::mutex> hold(cache.mutex);
    if (cache.of.lock() != snapshot || !cache.text) {
      // The last fleet's text goes first (scrapes still sending it keep their reference):
      // two texts of a site at once are its largest use of memory.
      cache.text.reset();
      cache.text = std::make_shared<const std::string>(MetricsText(*snapshot));
      cache.of = snapshot;
    }
    page.sharedBody = cache.text;
  }
  return page;
}

}  // namespace tandril::serve
