/*
 * Maps PJL status codes and port lines to sets of reasons, and writes the STATE: lines that move
 * cupsd from one set to another. ReasonsForStatus and ReasonsForLines build the sets; a
 * PrinterState holds the latest of each, and Wanted() merges them with the stall flag. Changes()
 * compares that union with shown_, which Adopt() can fill beforehand from what an earlier job
 * left.
 */
#include "cups/state_reasons.h"

#include <array>

namespace tandril::cups {
namespace {

// Indexed by the value of Reason, so the order must match the enum. A keyword left out at the end
// would still compile and leave an empty string in its place.
constexpr std::array<std::string_view, static_cast<std::size_t>(Reason::kCount)> kKeywords = {
    "offline-report", "media-empty-error", "media-empty-warning",    "media-jam-error", "door-open",
    "toner-low",      "toner-empty-error", "output-area-full-error", "other-error",
};

// One range of status codes. The first entry that holds a code decides it, so single codes
// come before the range they sit in.
struct CodeRange {
  std::uint32_t first;
  std::uint32_t last;
  std::optional<Reason> reason;  // none: the code needs no reason
};

constexpr CodeRange kCodeTable[] = {
    {10002, 10002, Reason::kOffline},  // ready, offline
    {10006, 10006, Reason::kTonerLow},
    {10000, 10999, std::nullopt},  // ready, warming up, printing, ...
    {11000, 11999, Reason::kMediaEmptyWarning},
    {15000, 15999, Reason::kOutputFull},
    {40021, 40021, Reason::kDoorOpen},  // printer open
    {40022, 40022, Reason::kMediaJam},
    {40038, 40038, Reason::kTonerLow},
    {40039, 40039, Reason::kTonerEmpty},
    {40079, 40079, Reason::kOffline},  // taken offline at the panel
    {40000, 40999, Reason::kOther},
    {41000, 41999, Reason::kMediaEmpty},  // load paper: no other tray holds it
    {42000, 42999, Reason::kMediaJam},
    {44000, 44999, Reason::kMediaJam},
    {50000, 50999, Reason::kOther},
};

ReasonSet Only(Reason reason) {
  ReasonSet set;
  set.set(static_cast<std::size_t>(reason));
  return set;
}

// Jam and door open with '+' give "STATE: +media-jam-error,door-open" and a newline: the sign
// stands once, before the first keyword. An empty set gives an empty string, without a newline.
std::string Line(char sign, const ReasonSet &set) {
  std::string line;
  for (std::size_t i = 0; i < set.size(); ++i) {
    if (set.test(i)) {
      line += line.empty() ? std::string("STATE: ") + sign : ",";
      line += kKeywords[i];
    }
  }
  return line.empty() ? line : line + "\n";
}

}  // namespace

std::string_view ReasonKeyword(Reason reason) {
  return kKeywords[static_cast<std::size_t>(reason)];
}

std::optional<Reason> ReasonFromKeyword(std::string_view keyword) {
  for (std::size_t i = 0; i < kKeywords.size(); ++i) {
    if (kKeywords[i] == keyword) {
      return static_cast<Reason>(i);
    }
  }
  return std::nullopt;
}

ReasonSet ReasonsForCode(std::uint32_t code) {
  // 10006 stops at its own entry and gives kTonerLow; 10001 goes on to the 10000 range and gives
  // an empty set, as does 20000, which no entry holds.
  for (const CodeRange &range : kCodeTable) {
    if (code >= range.first && code <= range.last) {
      return range.reason ? Only(*range.reason) : ReasonSet{};
    }
  }
  return {};
}

ReasonSet ReasonsForStatus(const host::PjlStatus &status) {
  ReasonSet set = status.code ? ReasonsForCode(*status.code) : ReasonSet{};
  if (status.online == false) {
    set |= Only(Reason::kOffline);
  }
  return set;
}

ReasonSet ReasonsForLines(const PortLines &lines) {
  ReasonSet set;
  if (!lines.available) {
    return set;
  }
  if (lines.paperOut) {
    set |= Only(Reason::kMediaEmpty);
  }
  if (lines.offline) {
    set |= Only(Reason::kOffline);
  }
  if (lines.error) {
    set |= Only(Reason::kOther);
  }
  return set;
}

void PrinterState::Adopt(std::string_view shownReasons) {
  while (!shownReasons.empty()) {
    const std::size_t comma = shownReasons.find(',');
    const std::string_view keyword = shownReasons.substr(0, comma);
    // A keyword not in kKeywords is skipped, so it never enters shown_ and Changes() never clears
    // a reason that others raised.
    if (const auto reason = ReasonFromKeyword(keyword)) {
      shown_ |= Only(*reason);
    }
    shownReasons.remove_prefix(comma == std::string_view::npos ? shownReasons.size() : comma + 1);
  }
}

ReasonSet PrinterState::Wanted() const {
  ReasonSet wanted = status_ | lines_;
  if (stalled_) {
    wanted |= Only(Reason::kOffline);
  }
  return wanted;
}

std::string PrinterState::Changes() {
  const ReasonSet wanted = Wanted();
  // With toner-low shown and door-open wanted, this gives a "-toner-low" line, then a "+door-open"
  // line. Both differences need the old shown_, so it is replaced only afterwards.
  std::string lines = Line('-', shown_ & ~wanted) + Line('+', wanted & ~shown_);
  shown_ = wanted;
  return lines;
}

}  // namespace tandril::cups
