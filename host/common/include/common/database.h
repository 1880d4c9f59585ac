// Reading the peripheral database as every host does: opening it, one record, the lists.
// Nothing here prints; a failure comes back as an Error whose message is the database
// library's reason and whose code is its DB_* result, for the host to frame and show.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "tandril/peridb_host.h"

namespace tandril::host {

// A record's texts, each read only within its field (the database promises a terminator,
// but a short read never runs past the field either way).
struct Peripheral {
  PeripheralId id = 0;
  std::string name;
  std::string port;
  std::string type;
  std::int64_t firstSeen = 0;
  std::int64_t lastSeen = 0;
  std::string host;  // filled by ListFleet only
};

// Opens the database at `path` (empty: the default place). kUnreachable when the library
// says the server cannot be reached (it may come back by itself).
[[nodiscard]] Result<void> OpenDatabase(const std::string &path);

// OpenDatabase of a database that must be there already: a file location that names no file
// is kNotFound, and nothing is created. A server location opens as with OpenDatabase.
[[nodiscard]] Result<void> OpenExistingDatabase(const std::string &path);

// True when `location` names a database server (a postgresql:// or postgres:// URI, or a
// key=value connection string) rather than a file: the library's own rule.
[[nodiscard]] bool IsServerLocation(std::string_view location);

// The one line for a failed OpenDatabase: the location once (the library's reason usually
// names it already), and where the system database is not this user's to use, what to do:
// join its group, or `otherChoice` (how this host names another database, e.g. "--db
// LOCATION").
[[nodiscard]] std::string OpenFailureLine(const Error &error, std::string_view otherChoice);

// One record by identifier; kNotFound when the database has no such peripheral.
[[nodiscard]] Result<Peripheral> FindPeripheral(PeripheralId id);

// The peripheral the database has on port `index` (0..2), the most recently seen one when
// several were registered there over time; nothing when there is none.
[[nodiscard]] Result<std::optional<Peripheral>> FindOnPort(int index);

// Removes this host's peripheral `id` (its status history goes with it); kNotFound when this
// host has none such.
[[nodiscard]] Result<void> RemovePeripheral(PeripheralId id);

// Every peripheral of every transport, in identifier order.
[[nodiscard]] Result<std::vector<Peripheral>> ListPeripherals();

// Every host's peripherals (a file holds this host's only), by host then identifier.
[[nodiscard]] Result<std::vector<Peripheral>> ListFleet();

// Every row of every host, unchanged.
[[nodiscard]] Result<std::vector<FleetRecord>> ReadFleet();

// Every host's rows, each with its newest status record (DBListFleetStatus).
[[nodiscard]] Result<std::vector<FleetStatus>> ReadFleetStatus();

// One peripheral's status records, newest first, whichever host it is on.
[[nodiscard]] Result<std::vector<StatusRecord>> ReadStatusHistory(PeripheralId id);

// Records what this host's peripheral id answered (DBRecordStatus: status.until 0 is now).
[[nodiscard]] Result<void> RecordStatus(PeripheralId id, const StatusRecord &status);

// Records that this host's peripheral id counted `pages` now (DBRecordCounter).
[[nodiscard]] Result<void> RecordCounter(PeripheralId id, std::uint64_t pages);

// One peripheral's page counter readings, newest first.
[[nodiscard]] Result<std::vector<CounterReading>> ReadCounterHistory(PeripheralId id);

// Every peripheral with a reading: its newest, and what readings since `since` added.
[[nodiscard]] Result<std::vector<FleetCounter>> ReadFleetCounters(std::int64_t since);

// Replaces this host's peripheral id's inventory (inventory.at 0: now).
[[nodiscard]] Result<void> SetInventory(PeripheralId id, const Inventory &inventory);

// A peripheral's inventory; nothing when none was kept.
[[nodiscard]] Result<std::optional<Inventory>> GetInventory(PeripheralId id);

// A printer's supplies as last read: when, and the levels in the order the host gave them.
struct Supplies {
  std::int64_t at = 0;
  std::vector<SupplyLevel> levels;
};

// Replaces this host's peripheral id's supplies (DBSetSupplies: at 0 is now).
[[nodiscard]] Result<void> SetSupplies(PeripheralId id, const std::vector<SupplyLevel> &levels,
                                       std::int64_t at = 0);

// A peripheral's supplies; nothing when none were ever read.
[[nodiscard]] Result<std::optional<Supplies>> GetSupplies(PeripheralId id);

// Every host's supplies, by peripheral and then in the order set.
[[nodiscard]] Result<std::vector<FleetSupply>> ReadFleetSupplies();

// The names the hosts gave themselves, by host id.
[[nodiscard]] Result<std::vector<HostName>> ReadHostNames();

// The database library's reason for the last failure on this thread; "unknown error" when
// it recorded none.
[[nodiscard]] std::string DatabaseError();

// The open database's location as it may be shown (any password masked); empty when the
// location given was refused (empty, too long).
[[nodiscard]] std::string ShownLocation();

}  // namespace tandril::host
