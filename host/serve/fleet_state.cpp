/*
 * Reduces a printer's status record to one State and supplies the words the pages use for states,
 * port lines and supplies. Each field of a record counts only when its bit in present is set, so
 * the functions test that bit before they trust the value.
 */
#include "serve/fleet_state.h"

#include "common/port_lines.h"
#include "common/status_record.h"

namespace tandril::serve {

// The first match wins, so the order of the tests is the order of precedence: a paper-out line
// beats an error line, and either beats what the code says. Busy comes late, so a busy printer
// with a warning code shows the warning.
State StateOf(const StatusRecord &status) {
  if ((status.present & DB_STATUS_LINES) != 0) {
    if ((status.lines & DB_LINE_PAPER_OUT) != 0) {
      return State::kPaperOut;
    }
    if ((status.lines & DB_LINE_ERROR) != 0) {
      return State::kError;
    }
    if ((status.lines & DB_LINE_OFFLINE) != 0) {
      return State::kOffline;
    }
  }
  const bool hasCode = (status.present & DB_STATUS_CODE) != 0;
  // Codes are judged by their thousands: 41203 gives group 41, hence paper-out. The value means
  // nothing until hasCode is checked.
  const uint32_t group = status.code / 1000;
  if (hasCode && group == 41) {
    return State::kPaperOut;
  }
  if (hasCode && (group == 40 || (group >= 42 && group <= 44) || group >= 50)) {
    return State::kError;
  }
  if (((status.present & DB_STATUS_ONLINE) != 0 && status.online == 0) ||
      (hasCode && status.code == 10002)) {
    return State::kOffline;
  }
  if (hasCode && group >= 30 && group <= 35) {
    return State::kWarning;
  }
  if ((status.present & DB_STATUS_LINES) != 0 && (status.lines & DB_LINE_BUSY) != 0) {
    return State::kBusy;
  }
  // Ready is what remains when something was reported and nothing above matched; a record with
  // none of the three fields is unknown.
  const bool said = (status.present & (DB_STATUS_CODE | DB_STATUS_ONLINE | DB_STATUS_LINES)) != 0;
  return said ? State::kReady : State::kUnknown;
}

State StateOf(const FleetStatus &row) {
  return row.hasStatus != 0 ? StateOf(row.status) : State::kUnknown;
}

std::string_view StateName(State state) {
  switch (state) {
    case State::kReady:
      return "ready";
    case State::kBusy:
      return "busy";
    case State::kWarning:
      return "warning";
    case State::kOffline:
      return "offline";
    case State::kPaperOut:
      return "paper-out";
    case State::kError:
      return "error";
    case State::kUnknown:
      break;
  }
  return "unknown";
}

std::optional<State> StateNamed(std::string_view name) {
  for (const State state : kStates) {
    if (StateName(state) == name) {
      return state;
    }
  }
  return std::nullopt;
}

std::string LineWords(const StatusRecord &status) {
  if ((status.present & DB_STATUS_LINES) == 0) {
    return "-";
  }
  return host::LinesText(host::StoredLines(status));
}

std::string_view SupplyWords(const StatusRecord &status) {
  if ((status.present & DB_STATUS_CODE) == 0) {
    return {};
  }
  switch (status.code) {
    case 10006:
    case 40038:
      return "toner low";
    case 40039:
      return "toner empty";
    default:
      return {};
  }
}

}  // namespace tandril::serve
