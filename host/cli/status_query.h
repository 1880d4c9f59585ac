// Asking a printer for its PJL status over an open channel.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "cli/module_loader.h"
#include "cli/pjl_status.h"

namespace tandril::cli {

// Universal exit first, so a printer left inside a job or a language still hears PJL.
inline constexpr std::string_view kStatusQuery = "\x1b%-12345X@PJL INFO STATUS\n";

struct StatusAnswer {
  bool answered = false;  // a whole INFO STATUS answer arrived in time
  PjlStatus status;
  std::string raw;  // everything read from the back channel meanwhile
};

enum class QueryOutcome { kAnswered, kNoAnswer, kWriteFailed, kReadFailed };

// Sends kStatusQuery and reads until an INFO STATUS answer is complete or `timeout` has
// passed since the query began.
[[nodiscard]] QueryOutcome QueryStatus(const Module &module, Channel *channel,
                                       std::chrono::milliseconds timeout, StatusAnswer &answer);

// One line that says why a query gave no answer, for `what` (e.g. "peripheral 3").
[[nodiscard]] std::string DescribeQueryFailure(QueryOutcome outcome, std::string_view what,
                                               std::chrono::milliseconds timeout);

}  // namespace tandril::cli
