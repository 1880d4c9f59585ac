#include "cli/peripheral_view.h"

#include "cli/output.h"
#include "common/escape.h"
#include "common/utc_time.h"

namespace tandril::cli {
namespace {

// An empty text from the database is shown as a dash, so the columns stay readable.
std::string Cell(const std::string &text) {
  return text.empty() ? "-" : host::EscapeText(text);
}

}  // namespace

std::string PeripheralJson(const host::Peripheral &p, PeripheralColumns columns) {
  JsonObject object;
  if (columns.host) {
    object.AddText("host", p.host);
    // The empty check keeps an unset selfId from matching a peripheral whose host is empty. The
    // comparison uses the raw host, before escaping.
    if (!columns.selfId.empty() && p.host == columns.selfId) {
      object.AddText("hostName", columns.selfName);
    }
  }
  object.AddNumber("id", p.id)
      .AddText("model", p.name)
      .AddText("port", p.port)
      .AddText("type", p.type);
  if (columns.seen) {
    object.AddNumber("firstSeen", p.firstSeen).AddNumber("lastSeen", p.lastSeen);
  }
  return object.Text();
}

void ShowPeripherals(const std::vector<host::Peripheral> &peripherals, bool json,
                     PeripheralColumns columns, std::string_view none) {
  std::string out;
  if (json) {
    std::vector<std::string> items;
    for (const host::Peripheral &p : peripherals) {
      items.push_back(PeripheralJson(p, columns));
    }
    out = JsonArray(items) + "\n";
  } else if (peripherals.empty()) {
    out = std::string(none) + "\n";
  } else {
    Table table;
    table.headers = {"ID", "MODEL", "PORT", "TYPE"};
    if (columns.host) {
      table.headers.insert(table.headers.begin(), "HOST");
    }
    if (columns.seen) {
      table.headers.insert(table.headers.end(), {"FIRST SEEN", "LAST SEEN"});
    }
    for (const host::Peripheral &p : peripherals) {
      std::vector<std::string> row = {std::to_string(p.id), Cell(p.name), Cell(p.port),
                                      Cell(p.type)};
      if (columns.host) {
        std::string host = Cell(p.host);
        if (!columns.selfId.empty() && p.host == columns.selfId) {
          host += " (" + host::EscapeText(columns.selfName) + ")";
        }
        row.insert(row.begin(), std::move(host));
      }
      if (columns.seen) {
        row.push_back(host::UtcTime(p.firstSeen));
        row.push_back(host::UtcTime(p.lastSeen));
      }
      table.rows.push_back(std::move(row));
    }
    out = RenderTable(table);
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
}

}  // namespace tandril::cli
