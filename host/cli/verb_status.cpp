// status: ask a printer for its PJL status and show it, with its port's status lines.
#include <chrono>
#include <cstdio>

#include "base/port_names.h"
#include "cli/exit_codes.h"
#include "cli/host_session.h"
#include "cli/lines_reading.h"
#include "cli/log.h"
#include "cli/status_query.h"
#include "cli/status_view.h"
#include "cli/verbs.h"
#include "common/channel_io.h"
#include "common/counter_read.h"
#include "common/database.h"
#include "common/escape.h"
#include "common/port_lines.h"
#include "common/status_record.h"
#include "ports/port_probe.h"

namespace tandril::cli {
namespace {

// " (port lines: ...)" for a failure's line, when there are lines worth showing.
std::string LinesNote(const LinesReading &reading) {
  if (!reading.read || !reading.lines.available) {
    return {};
  }
  std::string note = " (port lines: " + host::LinesText(reading.lines);
  if (reading.recorded) {
    note += ", as recorded by pid " + std::to_string(reading.holderPid);
  }
  return note + ")";
}

// Into the printer's history: the answer (empty for a printer that gave none) with the lines
// read from the port itself (a holder records its own). Not being able to keep it does not
// undo what was asked.
void Remember(PeripheralId id, const host::PjlStatus &status, const LinesReading &lines) {
  StatusRecord record = host::StatusRecordFrom(status, "tandril status");
  if (lines.read && !lines.recorded) {
    record = host::WithLines(record, lines.lines);
  }
  if (record.present == 0) {
    return;
  }
  if (const host::Result<void> recorded = host::RecordStatus(id, record); !recorded) {
    Warn("the status was not recorded in the database: " + recorded.error().message);
  }
}

const host::CounterOutcome kNotAsked{};

// The printer's supplies as the database last has them (a network printer's poll records
// them); nothing when it has none or they cannot be read, which takes nothing from the
// status itself.
std::optional<host::Supplies> StoredSupplies(PeripheralId id) {
  host::Result<std::optional<host::Supplies>> supplies = host::GetSupplies(id);
  if (!supplies) {
    Warn("the supplies could not be read from the database: " + supplies.error().message);
    return std::nullopt;
  }
  return std::move(*supplies);
}

}  // namespace

int RunStatus(const GlobalOptions &global, const StatusOptions &options) {
  PeripheralSession session;
  const host::Result<PeripheralId> id = PeripheralIdArgument(options.id);
  if (!id) {
    return Fail(kExitUsage, id.error().message);
  }
  session.id = *id;
  if (const host::Result<void> started = StartHost(global, session.module); !started) {
    return Fail(kExitNoModule, started.error().message);
  }
  if (const host::Result<void> found = LookUpPeripheral(session); !found) {
    return Fail(ExitFor(found.error(), kExitFailed), found.error().message);
  }
  // The lines before the channel takes the port, and the driver's device ID with them.
  const int index = ParsePortName(session.peripheral.port);
  const posix::DeviceProbe probe = index < 0 ? posix::DeviceProbe{} : posix::ProbePortDevice(index);
  const LinesReading lines = index < 0 ? LinesReading{} : LinesFromProbe(index, probe);
  // A TZN printer speaks another language: it is not asked in PJL, only its lines are shown.
  if (!host::AsksPjlCounters(session.peripheral.type)) {
    Remember(session.id, {}, lines);
    const std::optional<host::Supplies> supplies = StoredSupplies(session.id);
    std::string out;
    if (global.json) {
      out = StatusJson({}, nullptr, &lines, &kNotAsked, &supplies) + "\n";
    } else {
      out = "PJL      not asked: a " + host::EscapeText(session.peripheral.type) + " printer\n" +
            LinesLine(lines) + SupplyLines(supplies);
    }
    std::fwrite(out.data(), 1, out.size(), stdout);
    return kExitOk;
  }
  if (const host::Result<void> opened =
          OpenChannelTo(session.module, session.peripheral, session.channel);
      !opened) {
    Remember(session.id, {}, lines);
    return Fail(kExitFailed, opened.error().message + LinesNote(lines));
  }
  const auto timeout = OptionMs(options.timeoutSeconds);
  StatusAnswer answer;
  const QueryOutcome outcome = QueryStatus(session.module, session.channel.get(), timeout, answer);
  // The page counter and inventory on the same channel, once the status is in.
  host::CounterOutcome counters;
  if (outcome == QueryOutcome::kAnswered) {
    if (const host::Result<void> kept =
            host::ReadAndRecordCounters(session.module, session.channel.get(), session.peripheral,
                                        probe.deviceId, host::kCounterWait, counters);
        !kept) {
      Warn("the page count was not recorded in the database: " + kept.error().message);
    }
  }
  session.channel.Close();
  if (outcome != QueryOutcome::kAnswered) {
    const std::string what =
        "peripheral " + std::to_string(session.id) + " on " + session.peripheral.port;
    // What did come back may help to see why; it goes with the error, escaped.
    std::string line = DescribeQueryFailure(outcome, what, timeout);
    if (!answer.raw.empty()) {
      line += " (received: " + host::EscapeText(answer.raw) + ")";
    }
    Remember(session.id, {}, lines);
    return Fail(kExitFailed, line + LinesNote(lines));
  }
  Remember(session.id, answer.status, lines);
  const std::optional<host::Supplies> supplies = StoredSupplies(session.id);
  std::string out;
  if (global.json) {
    out = StatusJson(answer.status, options.raw ? &answer.raw : nullptr, &lines, &counters,
                     &supplies) +
          "\n";
  } else if (options.raw) {
    out = host::EscapeText(answer.raw) + "\n";
  } else {
    out = StatusLines(answer.status) + LinesLine(lines) + CounterLines(counters) +
          SupplyLines(supplies);
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
  return kExitOk;
}

}  // namespace tandril::cli
