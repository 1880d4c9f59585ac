// The JSON answers and the metrics: the same rows as the pages, for scripts and monitoring.
#include <array>
#include <map>
#include <vector>

#include "common/json.h"

#include "common/field_text.h"
#include "serve/fleet_state.h"
#include "serve/pages.h"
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

// A fleet row's fields; the single answer adds the history.
host::JsonObject RowJson(const FleetStatus &row) {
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
  const host::Result<FleetQuery> query = ParseFleetQuery(withLimit);
  if (!query) {
    return ErrorJson(400, query.error().message);
  }
  const std::shared_ptr<const Snapshot> snapshot = source.Fleet();
  if (!snapshot) {
    return ErrorJson(503, kUnavailable);
  }
  const FleetSlice slice = Select(snapshot->rows, *query);
  std::vector<std::string> rows;
  rows.reserve(slice.rows.size());
  for (const FleetStatus *row : slice.rows) {
    rows.push_back(RowJson(*row).Text());
  }
  return JsonPage(host::JsonObject()
                      .AddNumber("total", static_cast<int64_t>(slice.matched))
                      .AddNumber("offset", static_cast<int64_t>(query->offset))
                      .AddNumber("limit", static_cast<int64_t>(query->limit))
                      .AddNumber("readAt", snapshot->readAt)
                      .AddJson("peripherals", host::JsonArray(rows))
                      .Text());
}

Page ApiPeripheral(FleetSource &source, std::string_view idText) {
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
  std::vector<std::string> statuses;
  statuses.reserve(history.size());
  for (const StatusRecord &status : history) {
    statuses.push_back(StatusJson(status));
  }
  return JsonPage(RowJson(*row).AddJson("history", host::JsonArray(statuses)).Text());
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
    entries.push_back(host::JsonObject()
                          .AddText("host", name)
                          .AddNumber("peripherals", static_cast<int64_t>(host.printers))
                          .AddNumber("lastSeen", host.lastSeen)
                          .AddJson("states", states.Text())
                          .Text());
  }
  return JsonPage(host::JsonObject().AddJson("hosts", host::JsonArray(entries)).Text());
}

Page Metrics(FleetSource &source) {
  const std::shared_ptr<const Snapshot> snapshot = source.Fleet();
  if (!snapshot) {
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
  for (size_t i = 0; i < kStates.size(); ++i) {
    text += "tandril_peripherals{state=\"" + std::string(StateName(kStates[i])) + "\"} " +
            std::to_string(counts[i]) + "\n";
  }
  text +=
      "# HELP tandril_peripheral_last_seen_age_seconds Seconds since discovery last saw the "
      "printer.\n# TYPE tandril_peripheral_last_seen_age_seconds gauge\n";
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
