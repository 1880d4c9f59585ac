// status without an id: every printer of this host at a glance. Each port is shown free or
// held (by which process) with its status lines; a PJL printer on a free port is asked for
// its PJL status and shows what it answered within the wait, "-" otherwise, with a note that
// says why.
#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "base/port_names.h"
#include "cli/exit_codes.h"
#include "cli/host_session.h"
#include "cli/lines_reading.h"
#include "cli/output.h"
#include "cli/status_query.h"
#include "cli/status_view.h"
#include "cli/verbs.h"
#include "common/escape.h"
#include "common/port_explanation.h"
#include "common/port_holder.h"
#include "common/port_lines.h"
#include "ports/port_probe.h"

namespace tandril::cli {
namespace {

// The type the module registers PJL printers under; a printer of another type (TZN) is not
// asked in PJL.
constexpr std::string_view kPjlType = "Tandril";

struct PrinterState {
  host::Peripheral peripheral;
  bool held = false;                       // another process has the port
  std::optional<host::PortHolder> holder;  // which one, when known
  LinesReading lines;                      // the port's, or as its holder recorded them
  std::string reason;                      // the key of an explanation from the host library
  std::string problem;                     // why nothing was asked or answered
  std::optional<host::PjlStatus> status;   // what it answered within the wait
};

PrinterState Look(const host::Module &module, host::Peripheral peripheral,
                  std::chrono::milliseconds timeout) {
  PrinterState state;
  state.peripheral = std::move(peripheral);
  const int index = ParsePortName(state.peripheral.port);
  if (index < 0) {
    state.problem = "not one of LPT1-LPT3";
    return state;
  }
  const host::PortFacts facts = host::LookAtPortDevice(index);
  state.lines = LinesFromProbe(index, facts.probe);
  if (facts.probe.outcome.reason == ports::Reason::kBusy) {
    state.held = true;
    state.holder = facts.holder;
    return state;
  }
  if (facts.probe.outcome.reason != ports::Reason::kOk) {
    // A channel's holder stays in the table while its printer is unplugged.
    if (std::optional<host::PortHolder> holder = host::FindPortHolder(index, "")) {
      state.held = true;
      state.holder = std::move(holder);
      const host::RecordedLines recorded = host::RecordedPortLines(index);
      if (recorded.known && recorded.holderPid != 0) {
        state.lines = LinesReading{true, recorded.lines, true, recorded.holderPid, recorded.since};
      }
      return state;
    }
  }
  if (const std::optional<host::PortExplanation> why = host::ExplainAccess(facts)) {
    state.reason = host::ReasonKey(why->reason);
    state.problem = why->text;
    return state;
  }
  if (state.peripheral.type != kPjlType) {
    state.problem = "not asked: " + host::EscapeText(state.peripheral.type);
    return state;
  }
  host::ChannelScope channel;
  if (const host::Result<void> opened = channel.Open(module, state.peripheral.id); !opened) {
    state.problem = "cannot open: " + opened.error().message;
    return state;
  }
  StatusAnswer answer;
  const QueryOutcome outcome = QueryStatus(module, channel.get(), timeout, answer);
  if (outcome == QueryOutcome::kAnswered) {
    state.status = answer.status;
  } else {
    state.problem = DescribeQueryFailure(outcome, "it", timeout);
  }
  return state;
}

// The LINES column: the lines in words, "-" when nothing gave any.
std::string LinesCell(const LinesReading &reading) {
  return reading.read ? host::LinesText(reading.lines) : "-";
}

std::string Dash(const std::optional<std::string> &text) {
  return text ? host::EscapeText(*text) : "-";
}

std::string Json(const PrinterState &s) {
  JsonObject object;
  object.AddNumber("id", s.peripheral.id)
      .AddText("model", s.peripheral.name)
      .AddText("port", s.peripheral.port)
      .AddText("state", s.held ? "held" : "free");
  if (s.holder) {
    object.AddJson(
        "holder",
        JsonObject().AddNumber("pid", s.holder->pid).AddText("command", s.holder->command).Text());
  } else {
    object.AddNull("holder");
  }
  object.AddJson("lines", LinesJson(s.lines));
  object.AddBool("answered", s.status.has_value());
  const host::PjlStatus status = s.status.value_or(host::PjlStatus{});
  AddPjlFields(object, status);
  if (!s.reason.empty()) {
    object.AddText("reason", s.reason);
  }
  if (!s.problem.empty()) {
    object.AddText("problem", s.problem);
  }
  return object.Text();
}

}  // namespace

int RunStatusAll(const GlobalOptions &global, const StatusOptions &options) {
  if (options.raw) {
    return Fail(kExitUsage, "--raw shows one printer's answer: give its id (see tandril list)");
  }
  host::Module module;
  if (const host::Result<void> started = StartHost(global, module); !started) {
    return Fail(kExitNoModule, started.error().message);
  }
  host::Result<std::vector<host::Peripheral>> all = host::ListPeripherals();
  if (!all) {
    return Fail(kExitFailed,
                "cannot list the database " + host::ShownLocation() + ": " + all.error().message);
  }
  std::vector<host::Peripheral> peripherals = std::move(*all);
  std::stable_sort(
      peripherals.begin(), peripherals.end(),
      [](const host::Peripheral &a, const host::Peripheral &b) { return a.port < b.port; });
  std::vector<PrinterState> states;
  for (host::Peripheral &p : peripherals) {
    states.push_back(Look(module, std::move(p), OptionMs(options.timeoutSeconds)));
  }
  std::string out;
  if (global.json) {
    std::vector<std::string> items;
    for (const PrinterState &s : states) {
      items.push_back(Json(s));
    }
    out = JsonArray(items) + "\n";
  } else if (states.empty()) {
    out = "the database holds no peripherals of this host (see tandril discover)\n";
  } else {
    Table table;
    // NOTE: why a printer was not asked or gave no answer, in one line.
    table.headers = {"ID", "MODEL", "PORT", "STATE", "LINES", "CODE", "DISPLAY", "ONLINE", "NOTE"};
    for (const PrinterState &s : states) {
      const host::PjlStatus status = s.status.value_or(host::PjlStatus{});
      table.rows.push_back({std::to_string(s.peripheral.id), host::EscapeText(s.peripheral.name),
                            host::EscapeText(s.peripheral.port),
                            s.held ? "held by " + (s.holder ? host::HolderText(*s.holder)
                                                            : std::string("another program"))
                                   : "free",
                            LinesCell(s.lines), status.code ? std::to_string(*status.code) : "-",
                            Dash(status.display),
                            status.online ? (*status.online ? "TRUE" : "FALSE") : "-",
                            s.problem.empty() ? "-" : s.problem});
    }
    out = RenderTable(table);
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
  return kExitOk;
}

}  // namespace tandril::cli
