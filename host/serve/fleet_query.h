// Choosing what of the fleet a page or an API answer shows: filters, order and the page, all
// from the query string, all done here on the server.
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "serve/fleet_state.h"
#include "tandril/peridb_host.h"

namespace tandril::serve {

// A request's query value by name, decoded; nullopt when the request has none.
using QueryLookup = std::function<std::optional<std::string>(std::string_view)>;

enum class SortKey { kHost, kPort, kModel, kType, kFirstSeen, kLastSeen, kCode, kState, kId };

inline constexpr size_t kDefaultPageRows = 100;
inline constexpr size_t kMaxPageRows = 1000;
// A filter text longer than this matches nothing a database holds (fields are shorter).
inline constexpr size_t kMaxFilterBytes = 256;

struct FleetQuery {
  std::string host;   // part of the host's id or name, any letter case; empty: every host
  std::string model;  // part of the model, any letter case
  bool exactHost = false;
  // The ids of the hosts whose recorded names hold `host` (NameHosts), sorted.
  std::vector<std::string> namedHosts;
  std::optional<State> state;
  SortKey sort = SortKey::kHost;
  bool descending = false;
  size_t offset = 0;
  size_t limit = kDefaultPageRows;
};

// The query from the request's host, model, state, sort, order, offset and limit (each may be
// left out); for a value out of range, the Error's line is what the 400 page says.
[[nodiscard]] host::Result<FleetQuery> ParseFleetQuery(const QueryLookup &lookup);

// Fills query.namedHosts from the names the hosts recorded, so that the host filter finds a
// host by the name the pages show for it as well as by its id.
void NameHosts(FleetQuery &query, std::span<const HostName> names);

// "host", "port", ...: the names the query takes and the links write.
[[nodiscard]] std::string_view SortName(SortKey key);

struct FleetSlice {
  std::vector<const FleetStatus *> rows;  // the page, in order
  size_t matched = 0;                     // rows that passed the filters, on every page
};

// Puts rows in host (byte order), then identifier order: the order Select expects.
void SortFleet(std::vector<FleetStatus> &rows);

// How many rows pass the query's host and model filters, by state (indexed by State).
[[nodiscard]] std::array<size_t, kStates.size()> CountStates(const std::vector<FleetStatus> &rows,
                                                             const FleetQuery &query);

// Filters, orders (ties by host, then identifier) and cuts one page out of rows, which come in
// SortFleet's order. The host order is by the name the pages show for each host (its recorded
// name in names, which are in host id order, else its id), ties by host id and identifier.
[[nodiscard]] FleetSlice Select(const std::vector<FleetStatus> &rows, const FleetQuery &query,
                                std::span<const HostName> names = {});

}  // namespace tandril::serve
