// The fleet table the fleet page and the host pages share: filter form, state counts, the
// table with its sort links, and the links to the other pages of rows.
#pragma once

#include <string>
#include <string_view>

#include "serve/fleet_query.h"
#include "serve/fleet_source.h"

namespace tandril::serve {

struct TableSite {
  std::string_view path;      // the page's own path relative to root: "./" or "host"
  std::string_view root;      // "" or "../"
  std::string_view hostName;  // a host page's host, which every link keeps; "" elsewhere
};

// The table of query's rows from the snapshot, as HTML.
[[nodiscard]] std::string FleetTableHtml(const Snapshot &snapshot, const FleetQuery &query,
                                         const TableSite &site, int64_t now);

}  // namespace tandril::serve
