// Asking a printer for its PJL status over an open channel.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "common/module_loader.h"
#include "common/pjl_status.h"

namespace tandril::cli {

// Universal exit first, so a printer left inside a job or a language still hears PJL.
inline constexpr std::string_view kStatusQuery = "\x1b%-12345X@PJL INFO STATUS\n";

struct StatusAnswer {
  bool answered = false;  // a whole INFO STATUS answer arrived in time
  host::PjlStatus status;
  std::string raw;    // what the back channel gave after the query went out
  std::string stale;  // what was waiting before it: older answers, set aside
};

// kGaveWay: `giveWay` said to stop before an answer was complete (a job wants the port).
enum class QueryOutcome { kAnswered, kNoAnswer, kWriteFailed, kReadFailed, kGaveWay };

// Sets aside what the back channel already holds (an answer waiting there may be hours
// old), sends kStatusQuery and reads until an INFO STATUS answer is complete; all of it
// within `timeout`. With `giveWay`, asked before the query goes out and between reads (each
// at most one read timeout): true ends the query at once.
[[nodiscard]] QueryOutcome QueryStatus(const host::Module &module, Channel *channel,
                                       std::chrono::milliseconds timeout, StatusAnswer &answer,
                                       const std::function<bool()> &giveWay = {});

// One line that says why a query gave no answer, for `what` (e.g. "peripheral 3").
[[nodiscard]] std::string DescribeQueryFailure(QueryOutcome outcome, std::string_view what,
                                               std::chrono::milliseconds timeout);

}  // namespace tandril::cli
