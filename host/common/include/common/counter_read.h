// Reading a printer's page counter and inventory over an open channel, and keeping what was
// read. Only printers of type "Tandril" are asked: a TZN printer's command set is another
// language, and it gets no PJL byte from here.
//
// Which queries a model answers differs, so what a printer leaves unanswered is learned and
// kept in its inventory: such a query costs one bounded wait, once, and is not asked again
// until the printer is discovered again (its last-seen time moves past the inventory's).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/database.h"
#include "common/module_loader.h"
#include "common/network_counters.h"
#include "common/pjl_info.h"
#include "common/result.h"

namespace tandril::host {

// The connection type of the printers that are asked.
inline constexpr std::string_view kPjlCounterType = "Tandril";
// How long a read waits for answers that do not come.
inline constexpr std::chrono::milliseconds kCounterWait{1500};

[[nodiscard]] inline bool AsksPjlCounters(std::string_view type) {
  return type == kPjlCounterType;
}

struct CounterRead {
  PjlInfo info;
  std::uint32_t asked = 0;       // kAsk* bits sent
  std::uint32_t unanswered = 0;  // of those, the ones with no whole answer within the wait
  bool failed = false;           // the query or a read failed: nothing is learned from it
  bool gaveWay = false;          // stopped early for a job: nothing is learned from it either
};

// Sends the queries in `ask` and reads until each is answered or `wait` has passed. A read
// asks for no more bytes than could still be part of a pending answer, so a complete answer
// ends the reading at once rather than after a read timeout. With `giveWay`, asked before
// the queries go out and between reads: true ends the reading at once (gaveWay).
[[nodiscard]] CounterRead ReadPjlCounters(const Module &module, Channel *channel, std::uint32_t ask,
                                          std::chrono::milliseconds wait,
                                          const std::function<bool()> &giveWay = {});

// The queries worth asking, given the kept inventory (if any) and the printer's last-seen
// time: all of `wanted`, less those the inventory recorded as ignored since that time.
[[nodiscard]] std::uint32_t QueriesToAsk(const std::optional<Inventory> &kept,
                                         std::int64_t lastSeen, std::uint32_t wanted = kAskAll);

// The serial number a device ID names (SN, SERN or SERIALNUMBER); empty when none.
[[nodiscard]] std::string SerialOf(std::string_view deviceId);

// The inventory to keep after `read`: what was kept, with the answers of this read, the
// queries it left unanswered added to the ignored ones (a kept record older than lastSeen
// starts afresh), and the device ID (when known) with its serial number.
[[nodiscard]] Inventory MergeInventory(const std::optional<Inventory> &kept, std::int64_t lastSeen,
                                       const CounterRead &read, std::string_view deviceId);

// What a counter read of one printer gave, for the caller to show.
struct CounterOutcome {
  bool asked = false;  // a query went out
  CounterRead read;    // for a network printer, what its agent's answer gave as PJL would
  std::optional<Inventory> inventory;  // as kept now
  bool network = false;                // read from the printer's SNMP agent (`snmp`)
  NetworkCounters snmp;
};

// The whole round for `printer` on an open channel: looks up what was learned, asks what is
// still worth asking within `wait`, and records the count and the inventory. Nothing is
// asked of a printer that is not of kPjlCounterType. A failure to record is returned; what
// was read is in `outcome` either way.
//
// A printer on a network port (socket://) is asked through its SNMP agent instead, nothing
// going over the channel: the page count, and, when `wanted` asks for more than the count,
// the supplies (kept with DBSetSupplies when the table was read in time). An agent that does
// not answer is learned as a printer that ignores INFO PAGECOUNT: it costs the wait once,
// until the printer is discovered again. Where the settings turn SNMP off, the printer is
// asked in PJL over the channel as any other.
[[nodiscard]] Result<void> ReadAndRecordCounters(
    const Module &module, Channel *channel, const Peripheral &printer, std::string_view deviceId,
    std::chrono::milliseconds wait, CounterOutcome &outcome, std::uint32_t wanted = kAskAll);

// Whether `printer`'s counters come from its SNMP agent: a printer of kPjlCounterType on a
// network port, with the settings giving network printers an agent.
[[nodiscard]] bool CountsOverSnmp(const Peripheral &printer);

// For such a printer, the agent's answer into `outcome` (network, snmp and read): its page
// count when `ask` (QueriesToAsk) still holds kAskPageCount, and its supplies too when
// `wanted` asks for more than the count, all within `wait`. No port is needed for it.
void ReadSnmpCounters(const Peripheral &printer, std::uint32_t ask, std::uint32_t wanted,
                      std::chrono::milliseconds wait, CounterOutcome &outcome);

// The round's last half, for a caller that holds the port only for the reads (it looked up
// `kept` with GetInventory and asked QueriesToAsk before opening): records the count and the
// inventory of `outcome.read` (and a network printer's supplies, when its agent's table was
// read in time), and sets outcome.inventory.
[[nodiscard]] Result<void> RecordCounterRead(const Peripheral &printer,
                                             const std::optional<Inventory> &kept,
                                             std::string_view deviceId, CounterOutcome &outcome);

}  // namespace tandril::host
