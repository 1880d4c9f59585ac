/*
 * Turns a snapshot of the fleet into the HTML block that the pages embed: a filter form, a list of
 * state counts, the table and its paging line. FleetTableHtml builds the parts in that order and
 * makes no reads of its own, so the whole block shows one snapshot. The choices of the page travel
 * in its URLs: Link writes a FleetQuery back into a query string for the counts, sort headers and
 * paging, while FilterForm carries what must survive a new filter as form fields. A host page
 * passes its host in TableSite, and both helpers then keep that host in place of the free host
 * filter.
 */
#include "serve/fleet_table.h"

#include <array>
#include <iterator>

#include "common/field_text.h"
#include "serve/fleet_state.h"
#include "serve/supplies_view.h"
#include "serve/text.h"

namespace tandril::serve {

using host::FieldText;
namespace {

// A heading, with the key its link sorts by; nullopt gives a plain heading without a link.
struct Column {
  const char *title;
  std::optional<SortKey> sort;
};

// The order here must match the order in which the row loop of FleetTableHtml appends its cells,
// since nothing ties a cell to its heading but position.
const Column kColumns[] = {
    {"Host", SortKey::kHost},
    {"Port", SortKey::kPort},
    {"Model", SortKey::kModel},
    {"Type", SortKey::kType},
    {"First seen", SortKey::kFirstSeen},
    {"Last seen", SortKey::kLastSeen},
    {"Code", SortKey::kCode},
    {"Display", std::nullopt},
    {"Online", std::nullopt},
    {"Lines", std::nullopt},
    {"Recorded by", std::nullopt},
    {"Recorded", std::nullopt},
    {"Supplies", std::nullopt},
    {"Pages", std::nullopt},
    {"This month", std::nullopt},
    {"State", SortKey::kState},
};
// Used as the colspan of the row shown when nothing matches, so that it spans the table after a
// column is added or removed.
constexpr size_t kColumnCount = std::size(kColumns);

// The query string of a link: the page's fixed part, the filters, the order and the offset.
std::string Link(const TableSite &site, const FleetQuery &query, SortKey sort, bool descending,
                 size_t offset) {
  // On a host page the host goes first, as name=, the parameter HostPage insists on.
  std::string q = site.hostName.empty() ? "" : "name=" + UrlComponent(site.hostName);
  const auto add = [&](std::string_view name, std::string_view value) {
    if (!value.empty()) {
      q += q.empty() ? "" : "&";
      q += std::string(name) + "=" + UrlComponent(value);
    }
  };
  // HostPage copies its host into query.host as well, so writing it here too would name the same
  // host twice in one link.
  if (site.hostName.empty()) {
    add("host", query.host);
  }
  add("model", query.model);
  if (query.state) {
    add("state", StateName(*query.state));
  }
  // Ascending by host is the default and is left out, which keeps plain links short. Descending by
  // host writes both sort and order; descending by model gives sort= and order=desc likewise.
  if (sort != SortKey::kHost || descending) {
    add("sort", SortName(sort));
  }
  if (descending) {
    add("order", "desc");
  }
  if (offset > 0) {
    add("offset", std::to_string(offset));
  }
  if (query.limit != kDefaultPageRows) {
    add("limit", std::to_string(query.limit));
  }
  // Html is applied to the finished link here, so callers put the result into href as it is;
  // applying it again would escape the separators twice.
  return Html(std::string(site.root) + std::string(site.path) + (q.empty() ? "" : "?" + q));
}

// The text goes through Html but cls does not, so cls must be a literal or otherwise need no
// escaping.
std::string Cell(std::string_view text, std::string_view cls = "") {
  std::string out = cls.empty() ? "<td>" : "<td class=\"" + std::string(cls) + "\">";
  return out + Html(text) + "</td>";
}

// A GET form replaces the query string with its own fields, so the host of a host page, the sort
// key and the direction are repeated as hidden inputs. The offset has no field: a new filter
// starts at the first row, not at a position that belonged to the old result.
std::string FilterForm(const FleetQuery &query, const TableSite &site) {
  std::string form = "<form class=\"filters\" method=\"get\" action=\"" +
                     Html(std::string(site.root) + std::string(site.path)) + "\">";
  if (!site.hostName.empty()) {
    form += "<input type=\"hidden\" name=\"name\" value=\"" + Html(site.hostName) + "\">";
  } else {
    form += "<label>Host <input name=\"host\" value=\"" + Html(query.host) + "\"></label> ";
  }
  form += "<label>Model <input name=\"model\" value=\"" + Html(query.model) + "\"></label> ";
  form += "<label>State <select name=\"state\"><option value=\"\">any</option>";
  for (const State state : kStates) {
    const std::string name(StateName(state));
    // With no state filter the optional equals none of the states, nothing is marked selected, and
    // the browser shows the first option, "any".
    form += "<option value=\"" + name + "\"" + (query.state == state ? " selected" : "") + ">" +
            name + "</option>";
  }
  form += "</select></label> ";
  if (query.sort != SortKey::kHost) {
    form +=
        "<input type=\"hidden\" name=\"sort\" value=\"" + std::string(SortName(query.sort)) + "\">";
  }
  if (query.descending) {
    form += "<input type=\"hidden\" name=\"order\" value=\"desc\">";
  }
  return form + "<button type=\"submit\">Filter</button></form>\n";
}

}  // namespace

// The ages in the rows are counted against now, which the pages take from their Freshness, so that
// table and footer agree on the time.
std::string FleetTableHtml(const Snapshot &snapshot, const FleetQuery &query, const TableSite &site,
                           int64_t now) {
  std::string html = FilterForm(query, site);

  // How many of the filtered rows are in each state, each a link to them.
  const std::array<size_t, kStates.size()> counts = CountStates(snapshot.rows, query);
  html += "<ul class=\"states\">";
  for (const State state : kStates) {
    // The copy changes the state alone: the other filters, the order and the page size stay, and
    // the link starts at offset 0 because the old offset counted rows of another selection.
    FleetQuery only = query;
    only.state = state;
    const std::string name(StateName(state));
    // counts is indexed by the enum's numeric value, so State must keep numbering from 0 without
    // gaps and kStates must hold one entry per state.
    html += "<li><a class=\"s-" + name + "\" href=\"" +
            Link(site, only, query.sort, query.descending, 0) + "\">" + name + " " +
            std::to_string(counts[static_cast<size_t>(state)]) + "</a></li>";
  }
  html += "</ul>\n";

  const FleetSlice slice = Select(snapshot.rows, query, snapshot.hostNames);
  html += "<table class=\"fleet\"><thead><tr>";
  for (const Column &column : kColumns) {
    if (!column.sort) {
      html += "<th>" + std::string(column.title) + "</th>";
      continue;
    }
    // A click on the current column reverses it, and one on another column starts ascending.
    // Sorted by model ascending, the Model link carries order=desc; once descending, it carries no
    // order, while Port stays ascending in both cases.
    const bool current = *column.sort == query.sort;
    const bool descending = current && !query.descending;
    // The mark is an HTML entity and is appended as it is; passed through Html it would show as
    // text.
    std::string mark = current ? (query.descending ? " &#9660;" : " &#9650;") : "";
    html += "<th" + std::string(current ? " aria-sort=\"" : "") +
            (current ? (query.descending ? "descending\"" : "ascending\"") : "") + "><a href=\"" +
            Link(site, query, *column.sort, descending, 0) + "\">" + column.title + mark +
            "</a></th>";
  }
  html += "</tr></thead><tbody>\n";
  for (const FleetStatus *row : slice.rows) {
    const PeripheralRecord &p = row->fleet.peripheral;
    const StatusRecord &s = row->status;
    // Without a status the record in row->status is not consulted for the cells below, which show
    // "-" instead.
    const bool has = row->hasStatus != 0;
    const std::string state(StateName(StateOf(*row)));
    const std::string host(FieldText(row->fleet.host));
    html += "<tr class=\"s-" + state + "\" data-id=\"" + std::to_string(p.id) + "\">";
    html += "<td>" + HostLinkHtml(snapshot, host, site.root) + "</td>";
    html += Cell(FieldText(p.port));
    html += "<td class=\"model\"><a href=\"" + std::string(site.root) + "peripheral/" +
            std::to_string(p.id) + "\">" + Html(FieldText(p.name)) + "</a></td>";
    html += Cell(FieldText(p.type));
    html += Cell(UtcTime(p.firstSeen), "time");
    html += "<td class=\"time\" title=\"" + Html(Age(now - p.lastSeen)) + " ago\">" +
            Html(UtcTime(p.lastSeen)) + "</td>";
    // The bits in present tell which fields were read. Testing them keeps an unread code from
    // showing as a real 0, and an unread online flag from showing as "no".
    html += Cell(has && (s.present & DB_STATUS_CODE) ? std::to_string(s.code) : "-", "num");
    html += Cell(has && (s.present & DB_STATUS_DISPLAY) ? FieldText(s.display) : "-");
    html += Cell(has && (s.present & DB_STATUS_ONLINE) ? (s.online ? "yes" : "no") : "-");
    // LineWords gives "-" by itself when the lines were not read, so only a missing record needs a
    // test here.
    html += Cell(has ? LineWords(s) : "-");
    html += Cell(has && !FieldText(s.heldBy).empty() ? FieldText(s.heldBy) : "-");
    html += has ? "<td class=\"time recorded\">" + Html(UtcTime(s.until)) + " (" +
                      Html(Age(now - s.until)) + " ago)</td>"
                : Cell("-");
    html += SuppliesCellHtml(FindSupplies(snapshot, p.id), has ? SupplyWords(s) : "");
    const FleetCounter *counter = FindCounter(snapshot, p.id);
    html += Cell(counter != nullptr ? std::to_string(counter->pages) : "-", "num pages");
    // No counter shows "-", which keeps an unknown count apart from a month with 0 pages. After a
    // reset the cell is written out by hand, because Cell cannot set the title that explains the
    // number.
    if (counter == nullptr) {
      html += Cell("-", "num");
    } else if (counter->resets > 0) {
      html +=
          "<td class=\"num month reset\" title=\"the page counter went back this month (a "
          "replaced counter): counted from there on\">" +
          std::to_string(counter->pagesSince) + " (counter reset)</td>";
    } else {
      html += Cell(std::to_string(counter->pagesSince), "num month");
    }
    html += "<td class=\"state\"><span class=\"badge s-" + state + "\">" + state + "</span></td>";
    html += "</tr>\n";
  }
  if (slice.rows.empty()) {
    html += "<tr><td colspan=\"" + std::to_string(kColumnCount) +
            "\" class=\"empty\">No printers match.</td></tr>\n";
  }
  html += "</tbody></table>\n<p class=\"paging\">";
  // An offset past the last row shows no range of its own, and leads back to the last page.
  const bool past = slice.matched > 0 && query.offset >= slice.matched;
  // Tested first, so that an empty result does not reach the range arithmetic below.
  if (slice.matched == 0) {
    html += "0 printers";
  } else if (past) {
    html += "No printers this far: " + std::to_string(slice.matched) + " in all";
  } else {
    // The offset counts from 0 and the range from 1: offset 100 with 20 rows out of 120 reads 101
    // to 120 of 120.
    const size_t first = std::min(query.offset + 1, slice.matched);
    const size_t last = query.offset + slice.rows.size();
    html += "Printers " + std::to_string(first) + "&ndash;" + std::to_string(last) + " of " +
            std::to_string(slice.matched);
  }
  if (query.offset > 0) {
    // The offsets are unsigned, so a plain subtraction would wrap: offset 30 with limit 50 goes
    // back to 0.
    size_t previous = query.offset > query.limit ? query.offset - query.limit : 0;
    if (past && query.limit > 0) {
      // Start of the last page, by integer division: 120 matches at limit 50 give 119 / 50 * 50 =
      // 100. Taking 1 off first matters for exact multiples, where 100 matches give 50 and not the
      // empty page at 100. The test of the limit avoids a division by zero.
      previous = (slice.matched - 1) / query.limit * query.limit;
    }
    html += " <a rel=\"prev\" href=\"" + Link(site, query, query.sort, query.descending, previous) +
            "\">previous</a>";
  }
  if (query.offset + query.limit < slice.matched) {
    html += " <a rel=\"next\" href=\"" +
            Link(site, query, query.sort, query.descending, query.offset + query.limit) +
            "\">next</a>";
  }
  return html + "</p>\n";
}

}  // namespace tandril::serve
