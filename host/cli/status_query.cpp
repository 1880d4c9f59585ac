/*
 * Runs one status query over an open channel and puts a failed one into words. QueryStatus empties
 * the back channel into answer.stale, sends the query, then collects into answer.raw until the
 * scan finds a status. Old bytes go to a separate string, so an earlier answer cannot be taken for
 * the new one. The caller hands the returned outcome to DescribeQueryFailure for the error line.
 */
#include "cli/status_query.h"

#include <fmt/format.h>

#include "common/channel_io.h"

namespace tandril::cli {
namespace {

// A printer that floods the back channel is not answering; stop collecting at this size.
constexpr std::size_t kMaxAnswerBytes = 64 * 1024;

}  // namespace

QueryOutcome QueryStatus(const host::Module &module, Channel *channel,
                         std::chrono::milliseconds timeout, StatusAnswer &answer,
                         const std::function<bool()> &giveWay) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // Calling an empty std::function throws, so it is tested first; without a callback the query
  // never gives way.
  const auto givingWay = [&giveWay] { return giveWay && giveWay(); };
  // Clears what an earlier query left. After a failure the bytes collected so far stay in the
  // answer.
  answer = StatusAnswer{};
  // A read that brings nothing ends the waiting bytes (it costs one read timeout).
  for (std::size_t before = 0;
       std::chrono::steady_clock::now() < deadline && answer.stale.size() < kMaxAnswerBytes;) {
    if (givingWay()) {
      return QueryOutcome::kGaveWay;
    }
    before = answer.stale.size();
    if (!host::ReadBackchannel(module, channel, answer.stale)) {
      return QueryOutcome::kReadFailed;
    }
    if (answer.stale.size() == before) {
      break;
    }
  }
  // Asked again because the loop above can end right after a read, and this is the last chance to
  // stop before the printer is sent anything.
  if (givingWay()) {
    return QueryOutcome::kGaveWay;
  }
  host::ChannelWriter writer(module, channel, timeout);
  if (writer.Send(kStatusQuery) != host::SendStatus::kOk) {
    return QueryOutcome::kWriteFailed;
  }
  while (std::chrono::steady_clock::now() < deadline && answer.raw.size() < kMaxAnswerBytes) {
    if (givingWay()) {
      return QueryOutcome::kGaveWay;
    }
    if (!host::ReadBackchannel(module, channel, answer.raw)) {
      return QueryOutcome::kReadFailed;
    }
    // Scans all bytes so far, not just the latest read, because an answer may arrive in pieces:
    // "CODE=100" in one read and "01" in the next.
    const host::PjlStatusScan scan = host::FindPjlStatus(answer.raw);
    if (scan.found) {
      answer.answered = true;
      answer.status = scan.status;
      return QueryOutcome::kAnswered;
    }
  }
  // Reached at the deadline and also when kMaxAnswerBytes have come in without a status.
  return QueryOutcome::kNoAnswer;
}

std::string DescribeQueryFailure(QueryOutcome outcome, std::string_view what,
                                 std::chrono::milliseconds timeout) {
  switch (outcome) {
    case QueryOutcome::kWriteFailed:
      return fmt::format("cannot send the status query to {}", what);
    case QueryOutcome::kReadFailed:
      return fmt::format("reading the answer of {} failed", what);
    case QueryOutcome::kNoAnswer:
      return fmt::format("{} gave no status answer within {:.1f} s", what,
                         static_cast<double>(timeout.count()) / 1000.0);
    case QueryOutcome::kGaveWay:
      return fmt::format("the status query of {} gave way to a job", what);
    // Not a failure, so the text is empty.
    case QueryOutcome::kAnswered:
      break;
  }
  return {};
}

}  // namespace tandril::cli
