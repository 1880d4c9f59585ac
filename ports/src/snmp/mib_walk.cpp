#include "ports/mib_walk.h"

#include <algorithm>

namespace tandril::snmp {
namespace {

// An exchange shorter than this is not worth starting: it could not get an answer back.
constexpr std::uint32_t kShortestExchangeMs = 5;

// The agent's settings for one exchange with `leftMs` left: no attempt, and no retry, may
// wait past the bound. Where the retries would make each attempt too short, one attempt
// gets all that is left: a slow answer then still gets in.
Agent WithinBound(const Agent &agent, std::uint64_t leftMs) {
  Agent bounded = agent;
  const std::uint64_t attempts = std::uint64_t{agent.retries} + 1;
  std::uint64_t perAttempt = std::min<std::uint64_t>(agent.timeoutMs, leftMs / attempts);
  if (perAttempt < kShortestExchangeMs) {
    bounded.retries = 0;
    perAttempt = std::min<std::uint64_t>(agent.timeoutMs, leftMs);
  }
  bounded.timeoutMs = static_cast<std::uint32_t>(perAttempt);
  return bounded;
}

}  // namespace

ColumnWalk WalkColumns(const Agent &agent, std::span<const Oid> columns, WalkLimits limits,
                       const WalkIo &io) {
  ColumnWalk walk;
  walk.columns.resize(columns.size());
  if (columns.empty()) {
    walk.status = Status::kOk;
    return walk;
  }
  const std::uint64_t end = io.nowMs() + limits.budgetMs;
  // Where each column's walk stands: the last object asked after, and whether it goes on.
  std::vector<Oid> at(columns.begin(), columns.end());
  std::vector<bool> going(columns.size(), true);
  for (std::size_t exchange = 0;; ++exchange) {
    std::vector<Oid> asked;
    std::vector<std::size_t> which;
    for (std::size_t c = 0; c < columns.size(); ++c) {
      if (!going[c]) {
        continue;
      }
      if (walk.columns[c].size() == limits.maxRows) {
        // One more object below the column would be a row past the bound.
        going[c] = false;
        continue;
      }
      asked.push_back(at[c]);
      which.push_back(c);
    }
    if (asked.empty()) {
      break;
    }
    const std::uint64_t now = io.nowMs();
    const std::uint64_t left = now < end ? end - now : 0;
    if (left < kShortestExchangeMs) {
      walk.late = true;
      if (exchange == 0) {
        walk.status = Status::kNoAnswer;
      }
      break;
    }
    const Reply reply = io.getNext(WithinBound(agent, left), asked);
    if (exchange == 0) {
      walk.status = reply.status;
      walk.error = reply.error;
    }
    if (reply.status != Status::kOk || reply.values.size() != asked.size()) {
      // A later exchange that fails ends the walk with what came before it.
      walk.late = walk.late || reply.status == Status::kNoAnswer;
      break;
    }
    for (std::size_t i = 0; i < which.size(); ++i) {
      const std::size_t c = which[i];
      const Value &value = reply.values[i];
      if (value.type == ValueType::kMissing || !IsBelow(value.oid, columns[c])) {
        going[c] = false;  // the column ends here
        continue;
      }
      if (!OidBefore(at[c], value.oid)) {
        walk.looped = true;
        going[c] = false;
        continue;
      }
      at[c] = value.oid;
      walk.columns[c].push_back(value);
    }
  }
  // A column stopped at the bound without asking past it: it may have had more.
  walk.cut = limits.maxRows != 0 && std::any_of(walk.columns.begin(), walk.columns.end(),
                                                [&](const std::vector<Value> &rows) {
                                                  return rows.size() == limits.maxRows;
                                                });
  return walk;
}

}  // namespace tandril::snmp
