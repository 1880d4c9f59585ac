/*
 * Reads a printer's page counter and inventory, either by PJL on an open channel or from a network
 * printer's SNMP agent, and records the outcome. The kept inventory steers each round: its ignored
 * bits drop queries the printer left unanswered, until a later discovery makes the record stale.
 * Both routes end in the same form of read, which is merged into the kept inventory and written if
 * it changed. ReadAndRecordCounters runs the whole chain, while the watch poll calls the steps
 * itself so that it can close the channel before the SNMP read and the database writes.
 */
#include "common/counter_read.h"

#include <algorithm>
#include <cstring>

#include "base/ascii_text.h"
#include "base/port_names.h"
#include "common/channel_io.h"
#include "common/field_text.h"

namespace tandril::host {
namespace {

template <std::size_t N>
void Put(std::string_view text, char (&field)[N]) {
  // One byte stays free for the terminator, so a longer text is cut to N - 1 bytes.
  const std::size_t length = std::min(text.size(), N - 1);
  std::memcpy(field, text.data(), length);
  field[length] = '\0';
}

// The same facts, whenever they were read.
bool SameInventory(const Inventory &a, const Inventory &b) {
  // The time is left out because a merged inventory carries 0 there, and comparing it would make
  // unchanged rounds look new.
  return a.ignored == b.ignored && FieldText(a.model) == FieldText(b.model) &&
         FieldText(a.serial) == FieldText(b.serial) &&
         FieldText(a.deviceId) == FieldText(b.deviceId) &&
         FieldText(a.config) == FieldText(b.config);
}

// Whether the settings give network printers an SNMP agent (an agent port of 0 says none).
bool SnmpOn() {
  snmp::Agent agent;
  ports::ReadSnmpSettings(agent);
  return agent.port != 0;
}

// What an agent's answer says in the terms of a PJL read: the count, and whether the
// printer answered at all (an agent that did not is learned as one that ignores the query).
CounterRead CounterReadOf(const NetworkCounters &counters) {
  CounterRead read;
  read.asked = kAskPageCount;
  if (counters.lookup != ports::AgentLookup::kAgent) {
    read.failed = true;  // no address: nothing is learned of the printer
    return read;
  }
  switch (counters.read.status) {
    case snmp::Status::kOk:
    case snmp::Status::kRefused:
      // A refusal counts as an answer too: it proves the agent is there, so the merge clears the
      // ignored bit instead of setting it.
      read.info.answered = kAskPageCount;
      read.info.pages = counters.read.pages;
      break;
    case snmp::Status::kNoAnswer:
      read.unanswered = kAskPageCount;
      break;
    case snmp::Status::kFailed:
      read.failed = true;
      break;
  }
  return read;
}

}  // namespace

CounterRead ReadPjlCounters(const Module &module, Channel *channel, std::uint32_t ask,
                            std::chrono::milliseconds wait, const std::function<bool()> &giveWay) {
  CounterRead read;
  read.asked = ask & kAskAll;
  if (read.asked == 0) {
    return read;
  }
  const auto givingWay = [&giveWay, &read] {
    // Keeps the latest reply in the result, where the merge looks for it; an empty giveWay never
    // gives way.
    read.gaveWay = giveWay && giveWay();
    return read.gaveWay;
  };
  if (givingWay()) {
    read.asked = 0;  // nothing went out
    return read;
  }
  const auto deadline = std::chrono::steady_clock::now() + wait;
  const std::string query = PjlInfoQuery(read.asked);
  ChannelWriter writer(module, channel, wait);
  if (writer.Send(query) != SendStatus::kOk) {
    read.failed = true;
    return read;
  }
  PjlInfoCollector collected;
  // giveWay is asked last, so a read that is already complete is not marked as interrupted when a
  // job turns up at that moment.
  while (!collected.Complete(read.asked) && std::chrono::steady_clock::now() < deadline &&
         !collected.Full() && !givingWay()) {
    if (!ReadBackchannel(module, channel, collected.bytes(), collected.Fewest(read.asked))) {
      // Returns before info is filled, so answers collected so far are dropped and no query counts
      // as unanswered.
      read.failed = true;
      return read;
    }
    collected.Scan();
  }
  read.info = collected.info();
  // Asked 0b111 and answered 0b101 leaves 0b010. After giving way these bits only mean there was
  // no time, and the merge disregards them.
  read.unanswered = read.asked & ~read.info.answered;
  return read;
}

std::uint32_t QueriesToAsk(const std::optional<Inventory> &kept, std::int64_t lastSeen,
                           std::uint32_t wanted) {
  wanted &= kAskAll;
  // With 0b010 ignored and 0b111 wanted, a record no older than the last discovery yields 0b101,
  // and an older one yields 0b111.
  if (!kept || kept->at < lastSeen) {
    return wanted;
  }
  return wanted & ~kept->ignored;
}

// Finds the first pair whose key is a known serial key, ignoring case and leading spaces: "MDL:X;
// SN:123" gives "123". The value is returned as it stands, and the last pair needs no semicolon.
std::string SerialOf(std::string_view deviceId) {
  constexpr std::string_view kKeys[] = {"SN", "SERN", "SERIALNUMBER"};
  for (std::size_t at = 0; at < deviceId.size();) {
    const std::size_t end = std::min(deviceId.find(';', at), deviceId.size());
    const std::string_view pair = deviceId.substr(at, end - at);
    if (const std::size_t colon = pair.find(':'); colon != std::string_view::npos) {
      std::string_view key = pair.substr(0, colon);
      while (!key.empty() && key.front() == ' ') {
        key.remove_prefix(1);
      }
      for (const std::string_view wanted : kKeys) {
        if (EqualsIgnoringCase(key, wanted)) {
          return std::string(pair.substr(colon + 1));
        }
      }
    }
    at = end + 1;
  }
  return {};
}

Inventory MergeInventory(const std::optional<Inventory> &kept, std::int64_t lastSeen,
                         const CounterRead &read, std::string_view deviceId) {
  Inventory inventory{};
  if (kept) {
    inventory = *kept;
    if (kept->at < lastSeen) {
      inventory.ignored = 0;  // discovered again since: everything may be asked once more
    }
  }
  inventory.at = 0;  // now
  // A failed or interrupted read says nothing about silent queries, so the ignored bits stay as
  // they were; texts that did arrive are still stored below.
  if (!read.failed && !read.gaveWay) {
    // Ignored 0b001, unanswered 0b010 and answered 0b001 give 0b010: new silence is added, and an
    // answer lifts an old mark.
    inventory.ignored = (inventory.ignored | read.unanswered) & ~read.info.answered;
  }
  if ((read.info.answered & kAskId) != 0) {
    Put(read.info.model, inventory.model);
  }
  if ((read.info.answered & kAskConfig) != 0) {
    Put(read.info.config, inventory.config);
  }
  // An empty device ID keeps the stored ID and serial. Any other replaces both, so one without a
  // serial key empties the serial.
  if (!deviceId.empty()) {
    Put(deviceId, inventory.deviceId);
    Put(SerialOf(deviceId), inventory.serial);
  }
  return inventory;
}

bool CountsOverSnmp(const Peripheral &printer) {
  const int port = ParsePortName(printer.port);
  // The port number is checked before it is used, and the settings are read only for a network
  // port. With SNMP off this is false, and callers use PJL on the channel.
  return AsksPjlCounters(printer.type) && port >= 0 && ports::IsNetworkPort(port) && SnmpOn();
}

void ReadSnmpCounters(const Peripheral &printer, std::uint32_t ask, std::uint32_t wanted,
                      std::chrono::milliseconds wait, CounterOutcome &outcome) {
  outcome.network = true;
  // The page count bit stands for the agent as a whole. Returning here leaves the rest of the
  // outcome untouched, so the caller must pass a fresh one.
  if ((ask & kAskPageCount) == 0) {
    return;  // its agent did not answer before: not asked until it is discovered again
  }
  // Supplies depend on what was wanted, not on ask: wanting anything beyond the page count brings
  // them in.
  const unsigned snmpAsk =
      snmp::kAskPages | ((wanted & ~kAskPageCount) != 0 ? snmp::kAskSupplies : 0u);
  outcome.snmp = ReadNetworkCounters(ParsePortName(printer.port), snmpAsk, wait);
  outcome.read = CounterReadOf(outcome.snmp);
}

Result<void> ReadAndRecordCounters(const Module &module, Channel *channel,
                                   const Peripheral &printer, std::string_view deviceId,
                                   std::chrono::milliseconds wait, CounterOutcome &outcome,
                                   std::uint32_t wanted) {
  outcome = CounterOutcome{};
  if (!AsksPjlCounters(printer.type)) {
    return {};
  }
  Result<std::optional<Inventory>> kept = GetInventory(printer.id);
  // Without the kept record there is no telling what to skip, so the printer is not asked at all.
  if (!kept) {
    return kept.error();
  }
  const std::uint32_t ask = QueriesToAsk(*kept, printer.lastSeen, wanted);
  if (CountsOverSnmp(printer)) {
    ReadSnmpCounters(printer, ask, wanted, wait, outcome);
  } else {
    outcome.read = ReadPjlCounters(module, channel, ask, wait);
  }
  return RecordCounterRead(printer, *kept, deviceId, outcome);
}

Result<void> RecordCounterRead(const Peripheral &printer, const std::optional<Inventory> &kept,
                               std::string_view deviceId, CounterOutcome &outcome) {
  outcome.asked =
      outcome.network ? outcome.snmp.lookup == ports::AgentLookup::kAgent : outcome.read.asked != 0;
  // Holds the first error; the later writes are still tried, so one failure does not lose the
  // other facts.
  Result<void> recorded;
  if (outcome.network && outcome.snmp.read.suppliesRead) {
    recorded = RecordSupplies(printer.id, outcome.snmp.read.supplies.rows);
  }
  // Tests whether a count is present, so a reading of 0 is recorded as well.
  if (outcome.read.info.pages) {
    if (Result<void> counted = RecordCounter(printer.id, *outcome.read.info.pages);
        !counted && recorded) {
      recorded = counted;
    }
  }
  // Written only when it says something new: a printer that answers as it did before costs
  // no write beyond its reading.
  Inventory inventory = MergeInventory(kept, printer.lastSeen, outcome.read, deviceId);
  // The last condition renews a stale record even when its facts are unchanged. If a rediscovered
  // printer stays silent on the same query, the merged bits equal the kept ones; without this
  // write the old time would remain and the query would go out every round.
  if (!kept || !SameInventory(*kept, inventory) ||
      (kept->at < printer.lastSeen && kept->ignored != 0)) {
    if (Result<void> set = SetInventory(printer.id, inventory); !set && recorded) {
      recorded = set;
    }
  }
  outcome.inventory = inventory;
  return recorded;
}

}  // namespace tandril::host
