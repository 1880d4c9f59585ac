/*
 * Turns a request's query text into a FleetQuery and uses it to filter, order and page fleet rows
 * held in memory. ParseFleetQuery leaves exactHost and namedHosts at their defaults; NameHosts can
 * then fill namedHosts, which Matches searches. Select expects rows that SortFleet has ordered: it
 * reuses that order for the host sort, and ByShownHost relies on it to find each host's rows side
 * by side. CountStates and Select share Matches, so counts and listed rows obey the same host and
 * model filters.
 */
#include "serve/fleet_query.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <tuple>

#include "base/ascii_text.h"
#include "common/field_text.h"

namespace tandril::serve {

using host::FieldText;
namespace {

host::Error Refused(std::string line) {
  return host::Error{host::ErrorKind::kFailed, std::move(line)};
}

// Read in both directions: ParseFleetQuery finds the key for a name, SortName the name for a key.
// A key added to SortKey needs an entry here, or no request can choose it and SortName writes it
// as host.
constexpr std::pair<SortKey, std::string_view> kSortNames[] = {
    {SortKey::kHost, "host"}, {SortKey::kPort, "port"},       {SortKey::kModel, "model"},
    {SortKey::kType, "type"}, {SortKey::kFirstSeen, "first"}, {SortKey::kLastSeen, "last"},
    {SortKey::kCode, "code"}, {SortKey::kState, "state"},     {SortKey::kId, "id"},
};

bool ContainsIgnoringCase(std::string_view text, std::string_view part) {
  // An empty part matches any text, which is how an unset filter lets rows through.
  if (part.empty()) {
    return true;
  }
  if (part.size() > text.size()) {
    return false;
  }
  for (size_t start = 0; start + part.size() <= text.size(); ++start) {
    if (EqualsIgnoringCase(text.substr(start, part.size()), part)) {
      return true;
    }
  }
  return false;
}

std::optional<size_t> Count(const std::string &text, size_t most) {
  size_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text has to be digits: from_chars takes no sign or leading space, reports an empty
  // or overflowing number through error, and stops early in 12x, which the end check catches.
  if (error != std::errc() || end != text.data() + text.size() || value > most) {
    return std::nullopt;
  }
  return value;
}

bool Matches(const FleetStatus &row, const FleetQuery &query) {
  const std::string_view host = FieldText(row.fleet.host);
  // An exact query compares byte for byte. Otherwise a row passes if its host id holds the text or
  // if NameHosts found the text in the host's name. The binary search needs namedHosts sorted; an
  // empty list just leaves the id test.
  if (query.exactHost
          ? host != query.host
          : !ContainsIgnoringCase(host, query.host) &&
                !std::binary_search(query.namedHosts.begin(), query.namedHosts.end(), host)) {
    return false;
  }
  if (!ContainsIgnoringCase(FieldText(row.fleet.peripheral.name), query.model)) {
    return false;
  }
  return !query.state || StateOf(row) == *query.state;
}

// True when a comes before b under key (ascending); equal keys fall to host and identifier.
bool Before(const FleetStatus &a, const FleetStatus &b, SortKey key) {
  const PeripheralRecord &p = a.fleet.peripheral;
  const PeripheralRecord &q = b.fleet.peripheral;
  // Settles equal keys. Without it partial_sort could order equal rows differently for two
  // requests, and a row might show on two pages or on none.
  const auto tie = [&] {
    return std::make_tuple(FieldText(a.fleet.host), p.id) <
           std::make_tuple(FieldText(b.fleet.host), q.id);
  };
  const auto by = [&](const auto &x, const auto &y) { return x != y ? x < y : tie(); };
  switch (key) {
    case SortKey::kHost:
      return tie();
    case SortKey::kPort:
      return by(FieldText(p.port), FieldText(q.port));
    case SortKey::kModel:
      return by(FieldText(p.name), FieldText(q.name));
    case SortKey::kType:
      return by(FieldText(p.type), FieldText(q.type));
    case SortKey::kFirstSeen:
      return by(p.firstSeen, q.firstSeen);
    case SortKey::kLastSeen:
      return by(p.lastSeen, q.lastSeen);
    case SortKey::kCode: {
      // Rows without a code go last either way round.
      const auto code = [](const FleetStatus &r) {
        const bool has = r.hasStatus != 0 && (r.status.present & DB_STATUS_CODE) != 0;
        return std::make_pair(!has, has ? r.status.code : 0u);
      };
      return by(code(a), code(b));
    }
    case SortKey::kState:
      return by(static_cast<int>(StateOf(a)), static_cast<int>(StateOf(b)));
    case SortKey::kId:
      return p.id < q.id;
  }
  return tie();
}

// The page of matched (in SortFleet's order) by the host names shown, then host id and
// identifier. The rows of one host stay together, so the hosts are put in order, not the rows.
FleetSlice ByShownHost(std::vector<const FleetStatus *> matched, const FleetQuery &query,
                       std::span<const HostName> names) {
  struct Run {
    std::string_view shown;
    size_t begin = 0;
    size_t end = 0;
  };
  std::vector<Run> runs;
  for (size_t i = 0; i < matched.size(); ++i) {
    const std::string_view host = FieldText(matched[i]->fleet.host);
    if (!runs.empty() && FieldText(matched[runs.back().begin]->fleet.host) == host) {
      runs.back().end = i + 1;
      continue;
    }
    // This search needs names in host id order. A host without an entry is shown, and sorted, by
    // its id.
    const auto named = std::lower_bound(
        names.begin(), names.end(), host,
        [](const HostName &name, std::string_view id) { return FieldText(name.host) < id; });
    const bool has = named != names.end() && FieldText(named->host) == host;
    runs.push_back(Run{has ? FieldText(named->name) : host, i, i + 1});
  }
  // Runs come in host id order: a stable sort keeps it for equal names.
  std::stable_sort(runs.begin(), runs.end(),
                   [](const Run &a, const Run &b) { return a.shown < b.shown; });
  if (query.descending) {
    std::reverse(runs.begin(), runs.end());
  }
  FleetSlice slice;
  slice.matched = matched.size();
  size_t skipped = 0;
  // Say host a has two rows and is shown as zeta, and host b has three and is shown as alpha. The
  // runs go b, a, so offset 2 and limit 2 skip b's first two rows and take b's third and a's
  // first.
  for (const Run &run : runs) {
    for (size_t k = 0; k < run.end - run.begin && slice.rows.size() < query.limit; ++k) {
      // Descending also reads each run from its back, so the result is the whole ascending list
      // reversed and not just its hosts.
      const size_t at = query.descending ? run.end - 1 - k : run.begin + k;
      if (skipped < query.offset) {
        ++skipped;
      } else {
        slice.rows.push_back(matched[at]);
      }
    }
    if (slice.rows.size() >= query.limit) {
      break;
    }
  }
  return slice;
}

}  // namespace

std::string_view SortName(SortKey key) {
  for (const auto &[k, name] : kSortNames) {
    if (k == key) {
      return name;
    }
  }
  return "host";
}

void NameHosts(FleetQuery &query, std::span<const HostName> names) {
  query.namedHosts.clear();
  // An empty filter already matches in Matches, and an exact one does not look at namedHosts, so
  // both leave the list empty.
  if (query.host.empty() || query.exactHost) {
    return;
  }
  for (const HostName &name : names) {
    if (ContainsIgnoringCase(FieldText(name.name), query.host)) {
      query.namedHosts.emplace_back(FieldText(name.host));
    }
  }
  std::sort(query.namedHosts.begin(), query.namedHosts.end());
}

host::Result<FleetQuery> ParseFleetQuery(const QueryLookup &lookup) {
  FleetQuery query;
  std::string error;
  // Fetches one filter text into out, a missing value becoming empty. A value of 256 bytes passes;
  // one of 257 is refused, with the parameter's name in error for the caller to return.
  const auto text = [&](std::string_view name, std::string *out) {
    std::optional<std::string> value = lookup(name);
    if (value && value->size() > kMaxFilterBytes) {
      error = std::string(name) + " is longer than " + std::to_string(kMaxFilterBytes) + " bytes";
      return false;
    }
    *out = value.value_or("");
    return true;
  };
  if (!text("host", &query.host) || !text("model", &query.model)) {
    return Refused(std::move(error));
  }
  // An empty value counts as left out, here and for sort, order, offset and limit, so a form sent
  // with blank fields keeps the defaults.
  if (std::optional<std::string> state = lookup("state"); state && !state->empty()) {
    query.state = StateNamed(*state);
    if (!query.state) {
      return Refused(
          "state must be one of ready, busy, warning, offline, paper-out, error, unknown");
    }
  }
  if (std::optional<std::string> sort = lookup("sort"); sort && !sort->empty()) {
    const auto found = std::find_if(std::begin(kSortNames), std::end(kSortNames),
                                    [&](const auto &entry) { return entry.second == *sort; });
    if (found == std::end(kSortNames)) {
      return Refused("sort must be one of host, port, model, type, first, last, code, state, id");
    }
    query.sort = found->first;
  }
  if (std::optional<std::string> order = lookup("order"); order && !order->empty()) {
    if (*order != "asc" && *order != "desc") {
      return Refused("order must be asc or desc");
    }
    query.descending = *order == "desc";
  }
  if (std::optional<std::string> offset = lookup("offset"); offset && !offset->empty()) {
    // Half of SIZE_MAX leaves room for Select to add a limit of up to kMaxPageRows to offset
    // without wrapping round.
    const std::optional<size_t> value = Count(*offset, SIZE_MAX / 2);
    if (!value) {
      return Refused("offset must be a number of rows");
    }
    query.offset = *value;
  }
  if (std::optional<std::string> limit = lookup("limit"); limit && !limit->empty()) {
    const std::optional<size_t> value = Count(*limit, kMaxPageRows);
    if (!value || *value == 0) {
      return Refused("limit must be a number of rows from 1 to " + std::to_string(kMaxPageRows));
    }
    query.limit = *value;
  }
  return query;
}

void SortFleet(std::vector<FleetStatus> &rows) {
  std::sort(rows.begin(), rows.end(), [](const FleetStatus &a, const FleetStatus &b) {
    return Before(a, b, SortKey::kHost);
  });
}

std::array<size_t, kStates.size()> CountStates(const std::vector<FleetStatus> &rows,
                                               const FleetQuery &query) {
  // The state filter is dropped so that each state gets its count even while one of them is
  // chosen.
  FleetQuery any = query;
  any.state.reset();
  std::array<size_t, kStates.size()> counts{};
  for (const FleetStatus &row : rows) {
    if (Matches(row, any)) {
      ++counts[static_cast<size_t>(StateOf(row))];
    }
  }
  return counts;
}

// The slice points into rows, so rows must outlive it and must not be resized or reordered
// meanwhile. An offset past the last match gives an empty page that still carries the full matched
// count.
FleetSlice Select(const std::vector<FleetStatus> &rows, const FleetQuery &query,
                  std::span<const HostName> names) {
  std::vector<const FleetStatus *> matched;
  for (const FleetStatus &row : rows) {
    if (Matches(row, query)) {
      matched.push_back(&row);
    }
  }
  if (query.sort == SortKey::kHost && !names.empty()) {
    return ByShownHost(std::move(matched), query, names);
  }
  if (query.sort == SortKey::kHost && !query.descending) {
    // The rows' own order: nothing to sort.
    FleetSlice slice;
    slice.matched = matched.size();
    if (query.offset < matched.size()) {
      // With 250 matches, offset 200 and limit 100, end is 250 and the page holds 50 rows.
      const size_t end = std::min(matched.size(), query.offset + query.limit);
      slice.rows.assign(matched.begin() + static_cast<std::ptrdiff_t>(query.offset),
                        matched.begin() + static_cast<std::ptrdiff_t>(end));
    }
    return slice;
  }
  const auto order = [&](const FleetStatus *a, const FleetStatus *b) {
    // Swapping the arguments, rather than negating the result, keeps the order strict, as the sort
    // requires: no row comes before itself.
    return query.descending ? Before(*b, *a, query.sort) : Before(*a, *b, query.sort);
  };
  FleetSlice slice;
  slice.matched = matched.size();
  if (query.offset >= matched.size()) {
    return slice;
  }
  const size_t end = std::min(matched.size(), query.offset + query.limit);
  // Only the page needs its place settled: the rows after it stay unsorted.
  std::partial_sort(matched.begin(), matched.begin() + static_cast<std::ptrdiff_t>(end),
                    matched.end(), order);
  slice.rows.assign(matched.begin() + static_cast<std::ptrdiff_t>(query.offset),
                    matched.begin() + static_cast<std::ptrdiff_t>(end));
  return slice;
}

}  // namespace tandril::serve
