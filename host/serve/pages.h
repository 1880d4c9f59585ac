// The HTML pages, the JSON answers and the metrics, each from the fleet source and the
// request's query. None of them changes anything.
#pragma once

#include <string_view>

#include "serve/fleet_query.h"
#include "serve/fleet_source.h"
#include "serve/page.h"

namespace tandril::serve {

// "/": every host's printers, filtered, sorted and paged by the query.
[[nodiscard]] Page FleetPage(FleetSource &source, const QueryLookup &query);
// "/host?name=H": one host's printers and their states.
[[nodiscard]] Page HostPage(FleetSource &source, const QueryLookup &query);
// "/peripheral/ID": one printer, its status history as a timeline and a table.
[[nodiscard]] Page PeripheralPage(FleetSource &source, std::string_view id);

// "/api/peripherals" (the fleet page's query, offset and limit: at most kMaxPageRows rows),
// "/api/peripherals/ID" (with its history), "/api/hosts".
[[nodiscard]] Page ApiPeripherals(FleetSource &source, const QueryLookup &query);
[[nodiscard]] Page ApiPeripheral(FleetSource &source, std::string_view id);
[[nodiscard]] Page ApiHosts(FleetSource &source);

// "/metrics" in the Prometheus text format: printers per state, each one's last-seen age.
[[nodiscard]] Page Metrics(FleetSource &source);

// The identifier in a path segment: 1 to 2^32-1 in decimal, nothing else.
[[nodiscard]] std::optional<PeripheralId> ParseId(std::string_view text);

// The fleet row of id in the snapshot, or null.
[[nodiscard]] const FleetStatus *FindRow(const Snapshot &snapshot, PeripheralId id);

inline constexpr std::string_view kUnavailable =
    "The peripheral database cannot be read just now; this page tries again on reload.";

}  // namespace tandril::serve
