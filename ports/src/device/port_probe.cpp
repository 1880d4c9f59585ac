#include "ports/port_probe.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>

#include <time.h>

#include "ports/driver.h"
#include "ports/network_address.h"
#include "ports/port_map.h"
#include "ports/table_snapshot.h"

namespace tandril::posix {
namespace {

DeviceProbe Refused(DeviceProbe probe, int err, const std::string &text) {
  // The driver's own line says more than the errno where it has one (who holds a USB
  // printer, which group may open it).
  probe.outcome = {ProbeFailure(err), err, text.empty() ? std::strerror(err) : text};
  return probe;
}

// Reads without waiting (no timeouts: one attempt each): stops when the driver has nothing
// more, at an error, and at the cap.
void TakeWaiting(ports::Port &port, std::string &into) {
  std::array<std::byte, 4096> block;
  while (into.size() < kMaxTakenBytes) {
    const std::size_t room = std::min(block.size(), kMaxTakenBytes - into.size());
    const ports::Transfer got = ports::Read(port, std::span(block).first(room), {});
    if (got.status != ports::TransferStatus::kOk || got.count == 0) {
      return;
    }
    into.append(reinterpret_cast<const char *>(block.data()), got.count);
  }
}

// The reasons a host explains a look by; the rest are kFailed, with their text.
ports::Reason ProbeReason(ports::Reason reason) {
  switch (reason) {
    case ports::Reason::kOk:
    case ports::Reason::kNoDevice:
    case ports::Reason::kNoPermission:
    case ports::Reason::kBusy:
      return reason;
    default:
      return ports::Reason::kFailed;
  }
}

std::optional<ProbeFacts> RecordedLook(int index, std::uint64_t sinceNs) {
  const std::optional<std::string> name = SharedTableName();
  if (!name || index < 0 || index >= kPortCount) {
    return std::nullopt;
  }
  const TableSnapshot table = SnapshotTable(*name);
  const std::optional<ProbeFacts> &probe = table.slots[static_cast<std::size_t>(index)].probe;
  if (table.status != SnapshotStatus::kOk || !probe || probe->atNs < sinceNs) {
    return std::nullopt;
  }
  return probe;
}

}  // namespace

std::uint64_t LookClockNs() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<std::uint64_t>(now.tv_sec) * 1'000'000'000u +
         static_cast<std::uint64_t>(now.tv_nsec);
}

DeviceProbe RecentPortLook(int index, std::uint64_t sinceNs) {
  const std::optional<ProbeFacts> recorded = RecordedLook(index, sinceNs);
  if (!recorded) {
    return ProbePortDevice(index);
  }
  const PortPath mapped = DevicePathFor(index);
  if (mapped.status != PortPathStatus::kOk) {
    return ProbePortDevice(index);  // the map changed since: it says why itself
  }
  DeviceProbe probe;
  probe.path = mapped.path;
  if (!recorded->opened) {
    const auto reason = static_cast<ports::Reason>(recorded->reason);
    probe.outcome.error = recorded->error;
    if (const auto *socket = std::get_if<ports::SocketTarget>(&mapped.target)) {
      // The network driver's own line, rebuilt from what the record keeps.
      probe.outcome.reason = ports::Reason::kFailed;
      probe.outcome.text = ports::NetworkFailureText(*socket, reason, recorded->error);
      return probe;
    }
    probe.outcome.reason = ProbeReason(reason);
    probe.outcome.text =
        recorded->error != 0 ? std::strerror(recorded->error) : std::string("failed");
    return probe;
  }
  probe.outcome.reason = ports::Reason::kOk;
  probe.deviceId = recorded->deviceId;
  return probe;
}

DeviceProbe ProbePortDevice(int index, ProbeRead read) {
  DeviceProbe probe;
  const PortPath mapped = DevicePathFor(index);
  probe.path = mapped.path;
  if (mapped.status == PortPathStatus::kNoMatch) {
    // A port named by its printer is as empty as a missing node while none is attached.
    probe.path = mapped.identity;
    probe.outcome.reason = ports::Reason::kNoDevice;
    probe.outcome.text = "no attached printer has that identity";
    return probe;
  }
  if (mapped.status == PortPathStatus::kAmbiguous) {
    probe.path = mapped.identity;
    probe.outcome.text =
        std::to_string(mapped.matches.size()) + " attached printers match " + mapped.identity + ":";
    for (const std::string &node : mapped.matches) {
      probe.outcome.text += " " + node;
    }
    return probe;
  }
  if (mapped.status != PortPathStatus::kOk) {
    probe.outcome.text = "the settings map this port to no usable device path";
    return probe;
  }
  const bool network = std::holds_alternative<ports::SocketTarget>(mapped.target);
  if (network && PortHeldByLiveProcess(index)) {
    // A channel holds the printer: a second connection would only wait behind its job.
    probe.outcome.reason = ports::Reason::kBusy;
    return probe;
  }
  ports::Opened opened = ports::Open(mapped.target, ports::Access::kLook);
  if (!opened.outcome.ok()) {
    // A network printer's reason is its own line ("connection refused by ..."), not errno's.
    if (opened.outcome.error != 0 && !network) {
      return Refused(std::move(probe), opened.outcome.error, opened.outcome.text);
    }
    probe.outcome.error = opened.outcome.error;
    probe.outcome.text = opened.outcome.text;
    return probe;
  }
  std::array<char, kDeviceIdCapacity> text{};
  const DeviceIdReply reply = ports::DeviceId(opened.port, text);
  probe.outcome.reason = ports::Reason::kOk;
  if (reply.ok) {
    probe.deviceId.assign(text.data(), reply.count);
  }
  probe.lines = ports::Lines(opened.port);
  probe.bytesWaiting = ports::BytesWaiting(opened.port);
  if (read == ProbeRead::kTake && probe.bytesWaiting) {
    TakeWaiting(opened.port, probe.waiting);
  }
  // A look writes nothing: no output to wait for. Closed, not abandoned: a USB printer's
  // interface is let go only by its close.
  ports::Close(opened.port, 0);
  return probe;
}

}  // namespace tandril::posix
