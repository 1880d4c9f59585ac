/*
 * Turns a printer's supply rows into a table cell, a page section and two forms of JSON, and makes
 * the link and the title for a host. Names and levels are worded by the host:: helpers, so the
 * cell and the section describe a supply alike. Nothing is kept between calls; each result is
 * built from the arguments alone.
 */
#include "serve/supplies_view.h"

#include <algorithm>
#include <vector>

#include "common/json.h"
#include "common/supply_text.h"
#include "serve/text.h"

namespace tandril::serve {
namespace {

// A level at or below this share of its capacity is marked low on the pages.
constexpr double kLowRatio = 0.1;

// A supply without a ratio is never low, as there is no share to compare. The limit itself counts:
// 0.1 is low, 0.11 is not.
bool Low(const SupplyLevel &supply) {
  const std::optional<double> ratio = host::SupplyRatio(supply);
  return ratio && *ratio <= kLowRatio;
}

}  // namespace

// The status words stand alone when there are no rows, and otherwise follow the rows as one more
// item. They are always marked low, whatever the levels say.
std::string SuppliesCellHtml(std::span<const FleetSupply> supplies, std::string_view statusWords) {
  if (supplies.empty()) {
    return statusWords.empty() ? "<td>-</td>"
                               : "<td class=\"supply-low\">" + Html(statusWords) + "</td>";
  }
  std::string html = "<td class=\"supplies\">";
  bool first = true;
  for (const FleetSupply &row : supplies) {
    html += first ? "" : ", ";
    first = false;
    html += std::string("<span class=\"supply") + (Low(row.supply) ? " supply-low" : "") + "\">" +
            Html(host::SupplyName(row.supply)) + " <span class=\"level\">" +
            Html(host::SupplyLevelText(row.supply)) + "</span></span>";
  }
  if (!statusWords.empty()) {
    html += std::string(first ? "" : ", ") + "<span class=\"supply-low\">" + Html(statusWords) +
            "</span>";
  }
  return html + "</td>";
}

std::string SuppliesSectionHtml(std::span<const FleetSupply> supplies, std::string_view statusWords,
                                int64_t now) {
  std::string html = "<h2>Supplies</h2>\n";
  if (!statusWords.empty()) {
    html += "<p class=\"supply-low\">The last status says: " + Html(statusWords) + "</p>\n";
  }
  // With status words but no rows, the section ends after their paragraph: saying that nothing was
  // read would only distract from it.
  if (supplies.empty()) {
    return html + (statusWords.empty()
                       ? "<p class=\"empty\">No supply levels read from this printer.</p>\n"
                       : "");
  }
  // The first row's time is shown for the whole table, so the rows are expected to come from one
  // reading.
  const int64_t at = supplies.front().at;
  html += "<p>Read " + Html(UtcTime(at) + " (" + Age(now - at) + " ago)") + "</p>\n";
  html +=
      "<table class=\"supplies\"><thead><tr><th>Supply</th><th>Kind</th><th>Level</th>"
      "</tr></thead><tbody>\n";
  for (const FleetSupply &row : supplies) {
    const SupplyLevel &supply = row.supply;
    const std::optional<double> ratio = host::SupplyRatio(supply);
    std::string level = Html(host::SupplyLevelText(supply));
    if (ratio) {
      // The share left as a gauge: the page's styles stay in the stylesheet.
      const std::string value = host::RatioText(std::min(*ratio, 1.0));
      // The text inside the meter shows only where a browser cannot draw one; the copy after it is
      // for the others. The gauge takes its low mark from kLowRatio, as the row's class does.
      level = "<meter min=\"0\" max=\"1\" low=\"" + host::RatioText(kLowRatio) +
              "\" optimum=\"1\" value=\"" + value + "\">" + level + "</meter> " + level;
    }
    const std::string_view kind = host::SupplyKindName(supply.kind);
    html += std::string("<tr") + (Low(supply) ? " class=\"supply-low\"" : "") + "><td>" +
            Html(host::SupplyName(supply)) + "</td><td>" +
            (kind.empty() ? std::string("-") : Html(kind)) + "</td><td class=\"level\">" + level +
            "</td></tr>\n";
  }
  return html + "</tbody></table>\n";
}

std::string SuppliesJson(std::span<const FleetSupply> supplies) {
  std::vector<std::string> items;
  items.reserve(supplies.size());
  for (const FleetSupply &row : supplies) {
    items.push_back(host::SupplyJson(row.supply));
  }
  return host::JsonArray(items);
}

std::string ShortSuppliesJson(std::span<const FleetSupply> supplies) {
  std::string json = "[";
  json.reserve(supplies.size() * 64 + 2);
  for (const FleetSupply &row : supplies) {
    // A size above 1 means that something already follows the opening bracket, so the first item
    // gets no comma.
    if (json.size() > 1) {
      json += ',';
    }
    host::AppendShortSupplyJson(json, row.supply);
  }
  return json + "]";
}

std::string HostLinkHtml(const Snapshot &snapshot, std::string_view hostId, std::string_view root) {
  const std::string_view name = HostNameOf(snapshot, hostId);
  // The id is escaped twice, in this order: for the query string first, then with the whole
  // address for the attribute.
  return "<a class=\"host\" href=\"" +
         Html(std::string(root) + "host?name=" + UrlComponent(hostId)) + "\" title=\"host id " +
         Html(hostId) + "\">" + Html(name.empty() ? hostId : name) + "</a>";
}

// Gives plain text, not HTML, so a caller that puts it into a page must escape it. A host "h1"
// named "front" gives "front (h1)"; without a name, just "h1".
std::string HostTitle(const Snapshot &snapshot, std::string_view hostId) {
  const std::string_view name = HostNameOf(snapshot, hostId);
  return name.empty() ? std::string(hostId) : std::string(name) + " (" + std::string(hostId) + ")";
}

}  // namespace tandril::serve
