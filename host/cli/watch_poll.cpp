#include "cli/watch_poll.h"

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include "base/port_names.h"
#include "cli/lines_reading.h"
#include "cli/status_query.h"
#include "common/channel_io.h"
#include "common/counter_read.h"
#include "common/port_lines.h"
#include "common/status_record.h"
#include "ports/port_probe.h"
#include "ports/registry_reader.h"

namespace tandril::cli {

std::chrono::seconds StatusPollSetting() {
  std::string text;
  if (posix::ReadRegistryText(text) != posix::RegistryFile::kRead) {
    return std::chrono::seconds(0);
  }
  return PollInterval(posix::MachineSetting(text, kWatchKey, kStatusPollValue));
}

int PollStatus(const host::Module &module, const std::vector<host::Peripheral> &printers) {
  int recorded = 0;
  for (const host::Peripheral &printer : printers) {
    // As tandril status: a printer of another language (TZN) is sent nothing, and only its
    // port's lines, read without taking the port, are recorded.
    if (!host::AsksPjlCounters(printer.type)) {
      const int index = ParsePortName(printer.port);
      if (index < 0) {
        continue;
      }
      const LinesReading lines = LinesFromProbe(index, posix::ProbePortDevice(index));
      StatusRecord record = host::StatusRecordFrom(host::PjlStatus{}, "tandril watch");
      if (lines.read && !lines.recorded) {
        record = host::WithLines(record, lines.lines);
      }
      if (record.present != 0 && host::RecordStatus(printer.id, record)) {
        ++recorded;
      }
      continue;
    }
    host::ChannelScope channel;
    if (!channel.Open(module, printer.id)) {
      continue;
    }
    // The module notes the port's lines in the table as the channel opens: this process's
    // record while it holds the port.
    const host::RecordedLines lines = host::RecordedPortLines(ParsePortName(printer.port));
    const bool ours = lines.known && lines.holderPid == static_cast<std::uint32_t>(getpid());
    StatusAnswer answer;
    const QueryOutcome outcome = QueryStatus(module, channel.get(), kPollAnswerWait, answer);
    // Its page counter and inventory on the same channel, once the status is in.
    if (outcome == QueryOutcome::kAnswered) {
      host::CounterOutcome counters;
      (void)host::ReadAndRecordCounters(module, channel.get(), printer, {}, kPollAnswerWait,
                                        counters);
    }
    channel.Close();
    // A printer without PJL (or that did not answer) is recorded by its lines alone.
    StatusRecord record = host::StatusRecordFrom(
        outcome == QueryOutcome::kAnswered ? answer.status : host::PjlStatus{}, "tandril watch");
    if (ours) {
      record = host::WithLines(record, lines.lines);
    }
    if (record.present != 0 && host::RecordStatus(printer.id, record)) {
      ++recorded;
    }
  }
  return recorded;
}

}  // namespace tandril::cli
