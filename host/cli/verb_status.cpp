// status: ask a printer for its PJL status and show it.
#include <chrono>
#include <cstdio>

#include "cli/exit_codes.h"
#include "cli/host_session.h"
#include "cli/status_query.h"
#include "cli/status_view.h"
#include "cli/verbs.h"
#include "common/channel_io.h"
#include "common/database.h"
#include "common/escape.h"
#include "common/status_record.h"

namespace tandril::cli {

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
  if (const host::Result<void> reached = ConnectToPeripheral(session); !reached) {
    return Fail(ExitFor(reached.error(), kExitFailed), reached.error().message);
  }
  const auto timeout = OptionMs(options.timeoutSeconds);
  StatusAnswer answer;
  const QueryOutcome outcome = QueryStatus(session.module, session.channel.get(), timeout, answer);
  session.channel.Close();
  if (outcome != QueryOutcome::kAnswered) {
    const std::string what =
        "peripheral " + std::to_string(session.id) + " on " + session.peripheral.port;
    // What did come back may help to see why; it goes with the error, escaped.
    std::string line = DescribeQueryFailure(outcome, what, timeout);
    if (!answer.raw.empty()) {
      line += " (received: " + host::EscapeText(answer.raw) + ")";
    }
    return Fail(kExitFailed, line);
  }
  // The answer goes into the printer's history; not being able to keep it does not undo it.
  if (const host::Result<void> recorded =
          host::RecordStatus(session.id, host::StatusRecordFrom(answer.status, "tandril status"));
      !recorded) {
    std::fprintf(stderr, "tandril: warning: the answer was not recorded in the database: %s\n",
                 host::EscapeText(recorded.error().message).c_str());
  }
  std::string out;
  if (global.json) {
    out = StatusJson(answer.status, options.raw ? &answer.raw : nullptr) + "\n";
  } else if (options.raw) {
    out = host::EscapeText(answer.raw) + "\n";
  } else {
    out = StatusLines(answer.status);
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
  return kExitOk;
}

}  // namespace tandril::cli
