#include "cli/watch_poll.h"

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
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
namespace {

std::uint64_t NowMs() {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::steady_clock::now().time_since_epoch())
                                        .count());
}

}  // namespace

std::chrono::seconds StatusPollSetting() {
  std::string text;
  if (posix::ReadRegistryText(text) != posix::RegistryFile::kRead) {
    return std::chrono::seconds(0);
  }
  return PollInterval(posix::MachineSetting(text, kWatchKey, kStatusPollValue));
}

int PollStatus(const host::Module &module, const std::vector<host::Peripheral> &printers,
               posix::WantedMarks &marks) {
  int recorded = 0;
  const std::uint32_t self = static_cast<std::uint32_t>(getpid());
  for (const host::Peripheral &printer : printers) {
    const int index = ParsePortName(printer.port);
    // As tandril status: a printer of another language (TZN) is sent nothing, and only its
    // port's lines, read without taking the port, are recorded.
    if (!host::AsksPjlCounters(printer.type)) {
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
    // A job waits for the port: it gets it, and this round passes the printer over.
    const posix::WantedMarkReader before;
    const auto jobWaits = [&marks, self, index](const posix::WantedMarkReader &reader) {
      const std::uint32_t mark = reader.Read(index);
      return marks.Heed(index, mark, self, posix::MarkerRunning(mark), NowMs());
    };
    if (jobWaits(before)) {
      continue;
    }
    // What the counters round asks, looked up before the port is taken; a network printer's
    // come from its agent, with no port held.
    const host::Result<std::optional<Inventory>> kept = host::GetInventory(printer.id);
    const bool snmp = host::CountsOverSnmp(printer);
    host::ChannelScope channel;
    if (!channel.Open(module, printer.id)) {
      continue;
    }
    // The module notes the port's lines in the table as the channel opens: this process's
    // record while it holds the port.
    const host::RecordedLines lines = host::RecordedPortLines(index);
    const bool ours = lines.known && lines.holderPid == self;
    const posix::WantedMarkReader reader;
    const std::function<bool()> giveWay = [&jobWaits, &reader] { return jobWaits(reader); };
    StatusAnswer answer;
    const QueryOutcome outcome =
        QueryStatus(module, channel.get(), kPollAnswerWait, answer, giveWay);
    // Its page counter and inventory on the same channel, once the status is in; a network
    // printer's from its agent, once the port is given back.
    host::CounterOutcome counters;
    if (outcome == QueryOutcome::kAnswered && kept && !snmp) {
      counters.read =
          host::ReadPjlCounters(module, channel.get(), host::QueriesToAsk(*kept, printer.lastSeen),
                                kPollAnswerWait, giveWay);
    }
    channel.Close();
    if (outcome == QueryOutcome::kAnswered && kept) {
      if (snmp) {
        host::ReadSnmpCounters(printer, host::QueriesToAsk(*kept, printer.lastSeen), host::kAskAll,
                               kPollAnswerWait, counters);
      }
      (void)host::RecordCounterRead(printer, *kept, {}, counters);
    }
    // A printer without PJL (or that did not answer, or gave way) is recorded by its lines.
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
