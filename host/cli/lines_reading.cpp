#include "cli/lines_reading.h"

#include "common/port_lines.h"

namespace tandril::cli {

LinesReading LinesFromProbe(int index, const posix::DeviceProbe &probe) {
  LinesReading reading;
  if (index < 0) {
    return reading;
  }
  if (probe.outcome.reason == ports::Reason::kOk) {
    reading.read = true;
    reading.lines = probe.lines;
    return reading;
  }
  if (probe.outcome.reason != ports::Reason::kBusy) {
    return reading;
  }
  const host::RecordedLines recorded = host::RecordedPortLines(index);
  if (recorded.known && recorded.holderPid != 0) {
    reading.read = true;
    reading.recorded = true;
    reading.lines = recorded.lines;
    reading.holderPid = recorded.holderPid;
    reading.since = recorded.since;
  }
  return reading;
}

}  // namespace tandril::cli
