// The JSON answers and the metrics: the same rows as the pages, for scripts and monitoring.
#include <array>
#include <map>

#include "serve/db_text_view.h"
#include "serve/fleet_state.h"
#include "serve/pages.h"
#include "serve/text.h"

namespace tandril::serve {
namespace {

Page JsonPage(std::string body) {
  Page page;
  page.contentType = "application/json";
  page.body = std::move(body);
  page.body += "\n";
  return page;
}

// A field the record does not mark as present becomes null, so a script can tell a missing answer
// from a zero or false. With only DB_STATUS_CODE and DB_STATUS_ONLINE set and online 0, the result
// has a number for code, false for online, and null for display and lines. The state name goes in
// unescaped, being one of a fixed set, while the display text goes through Json.
std::string StatusJson(const StatusRecord &s) {
  std::string json = "{\"since\":" + std::to_string(s.since) +
                     ",\"until\":" + std::to_string(s.until) + ",\"state\":\"" +
                     std::string(StateName(StateOf(s))) + "\",\"code\":";
  json += (s.present & DB_STATUS_CODE) != 0 ? std::to_string(s.code) : "null";
  json += ",\"display\":";
  json += (s.present & DB_STATUS_DISPLAY) != 0 ? Json(FieldText(s.display)) : "null";
  json += ",\"online\":";
  json += (s.present & DB_STATUS_ONLINE) != 0 ? (s.online != 0 ? "true" : "false") : "null";
  json += ",\"lines\":";
  if ((s.present & DB_STATUS_LINES) != 0) {
    const auto bit = [&](uint32_t mask) { return (s.lines & mask) != 0 ? "true" : "false"; };
    json += std::string("{\"paperOut\":") + bit(DB_LINE_PAPER_OUT) +
            ",\"offline\":" + bit(DB_LINE_OFFLINE) + ",\"error\":" + bit(DB_LINE_ERROR) +
            ",\"busy\":" + bit(DB_LINE_BUSY) + "}";
  } else {
    json += "null";
  }
  json += ",\"heldBy\":";
  // heldBy has no presence bit: an empty text is what stands for none.
  json += FieldText(s.heldBy).empty() ? "null" : Json(FieldText(s.heldBy));
  return json + "}";
}

// A fleet row's fields; the caller closes the object (the single answer adds the history).
std::string RowJson(const FleetStatus &row) {
  const PeripheralRecord &p = row.fleet.peripheral;
  std::string json =
      "{\"id\":" + std::to_string(p.id) + ",\"host\":" + Json(FieldText(row.fleet.host)) +
      ",\"model\":" + Json(FieldText(p.name)) + ",\"port\":" + Json(FieldText(p.port)) +
      ",\"type\":" + Json(FieldText(p.type)) + ",\"firstSeen\":" + std::to_string(p.firstSeen) +
      ",\"lastSeen\":" + std::to_string(p.lastSeen) + ",\"state\":\"" +
      std::string(StateName(StateOf(row))) + "\",\"status\":";
  // When hasStatus is 0 there is no recorded answer, so row.status is not read.
  json += row.hasStatus != 0 ? StatusJson(row.status) : "null";
  return json;
}

}  // namespace

Page ApiPeripherals(FleetSource &source, const QueryLookup &lookup) {
  // Scripts get the largest page unless they ask for less.
  const QueryLookup withLimit = [&](std::string_view name) -> std::optional<std::string> {
    std::optional<std::string> value = lookup(name);
    // A limit parameter with nothing after it counts as absent too. One that is given passes
    // through unchanged, so ParseFleetQuery still refuses 0 or more than kMaxPageRows.
    if (name == "limit" && (!value || value->empty())) {
      return std::to_string(kMaxPageRows);
    }
    return value;
  };
  std::string error;
  const std::optional<FleetQuery> query = ParseFleetQuery(withLimit, &error);
  if (!query) {
    return ErrorJson(400, error);
  }
  // Holding the shared pointer keeps the rows alive until the answer is built: slice.rows points
  // into them rather than copying.
  const std::shared_ptr<const Snapshot> snapshot = source.Fleet();
  if (!snapshot) {
    return ErrorJson(503, kUnavailable);
  }
  const FleetSlice slice = Select(snapshot->rows, *query);
  // total counts the matches before paging: 120 matches with offset 100 and limit 50 give total
  // 120 and 20 rows.
  std::string json = "{\"total\":" + std::to_string(slice.matched) +
                     ",\"offset\":" + std::to_string(query->offset) +
                     ",\"limit\":" + std::to_string(query->limit) +
                     ",\"readAt\":" + std::to_string(snapshot->readAt) + ",\"peripherals\":[";
  for (size_t i = 0; i < slice.rows.size(); ++i) {
    json += (i == 0 ? "" : ",") + RowJson(*slice.rows[i]) + "}";
  }
  return JsonPage(json + "]}");
}

Page ApiPeripheral(FleetSource &source, std::string_view idText) {
  // A malformed identifier gets the same answer as an unknown one.
  const std::optional<PeripheralId> id = ParseId(idText);
  if (!id) {
    return ErrorJson(404, "no such peripheral");
  }
  const std::shared_ptr<const Snapshot> snapshot = source.Fleet();
  if (!snapshot) {
    return ErrorJson(503, kUnavailable);
  }
  const FleetStatus *row = FindRow(*snapshot, *id);
  if (row == nullptr) {
    return ErrorJson(404, "no such peripheral");
  }
  std::vector<StatusRecord> history;
  if (!source.History(*id, &history)) {
    return ErrorJson(503, kUnavailable);
  }
  // RowJson leaves its object open, so the history goes inside it, and the closing brackets end
  // first the array and then the row.
  std::string json = RowJson(*row) + ",\"history\":[";
  for (size_t i = 0; i < history.size(); ++i) {
    json += (i == 0 ? "" : ",") + StatusJson(history[i]);
  }
  return JsonPage(json + "]}");
}

Page ApiHosts(FleetSource &source) {
  const std::shared_ptr<const Snapshot> snapshot = source.Fleet();
  if (!snapshot) {
    return ErrorJson(503, kUnavailable);
  }
  struct HostCount {
    size_t printers = 0;
    int64_t lastSeen = 0;
    std::array<size_t, kStates.size()> states{};
  };
  // The keys are views of the host fields in the snapshot, which outlives the map. The map sorts
  // by name, so the hosts come out in the same order whatever the order of the rows; a host
  // without rows does not appear.
  std::map<std::string_view, HostCount> hosts;
  for (const FleetStatus &row : snapshot->rows) {
    HostCount &host = hosts[FieldText(row.fleet.host)];
    ++host.printers;
    host.lastSeen = std::max(host.lastSeen, row.fleet.peripheral.lastSeen);
    // The state's numeric value is the index, and the loop below names slot i after kStates[i], so
    // kStates must list the states in the order of their values, starting at 0.
    ++host.states[static_cast<size_t>(StateOf(row))];
  }
  std::string json = "{\"hosts\":[";
  bool first = true;
  for (const auto &[name, host] : hosts) {
    json += (first ? "" : ",") + std::string("{\"host\":") + Json(name) +
            ",\"peripherals\":" + std::to_string(host.printers) +
            ",\"lastSeen\":" + std::to_string(host.lastSeen) + ",\"states\":{";
    for (size_t i = 0; i < kStates.size(); ++i) {
      json += (i == 0 ? "\"" : ",\"") + std::string(StateName(kStates[i])) +
              "\":" + std::to_string(host.states[i]);
    }
    json += "}}";
    first = false;
  }
  return JsonPage(json + "]}");
}

Page Metrics(FleetSource &source) {
  const std::shared_ptr<const Snapshot> snapshot = source.Fleet();
  if (!snapshot) {
    // ErrorPage supplies the status; its body is then replaced with plain text to match the
    // content type.
    Page page = ErrorPage(503, kUnavailable);
    page.contentType = "text/plain; charset=utf-8";
    page.body = std::string(kUnavailable) + "\n";
    return page;
  }
  std::array<size_t, kStates.size()> counts{};
  for (const FleetStatus &row : snapshot->rows) {
    ++counts[static_cast<size_t>(StateOf(row))];
  }
  std::string text =
      "# HELP tandril_peripherals Printers in the database, by the state of their last status.\n"
      "# TYPE tandril_peripherals gauge\n";
  // Each state gets a line even at 0, so a series does not vanish when the last printer leaves
  // that state.
  for (size_t i = 0; i < kStates.size(); ++i) {
    text += "tandril_peripherals{state=\"" + std::string(StateName(kStates[i])) + "\"} " +
            std::to_string(counts[i]) + "\n";
  }
  text +=
      "# HELP tandril_peripheral_last_seen_age_seconds Seconds since discovery last saw the "
      "printer.\n# TYPE tandril_peripheral_last_seen_age_seconds gauge\n";
  // Ages are taken at the time the snapshot was read, not at the time of the request. With readAt
  // 1000, a lastSeen of 940 gives 60; one of 1010, from a clock running ahead, is held at 0.
  const int64_t now = snapshot->readAt;
  for (const FleetStatus &row : snapshot->rows) {
    const PeripheralRecord &p = row.fleet.peripheral;
    text +=
        "tandril_peripheral_last_seen_age_seconds{host=" + MetricLabel(FieldText(row.fleet.host)) +
        ",id=\"" + std::to_string(p.id) + "\",port=" + MetricLabel(FieldText(p.port)) + "} " +
        std::to_string(std::max<int64_t>(0, now - p.lastSeen)) + "\n";
  }
  Page page;
  page.contentType = "text/plain; version=0.0.4; charset=utf-8";
  page.body = std::move(text);
  return page;
}

}  // namespace tandril::serve
