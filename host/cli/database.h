// The host's side of the peripheral database: opening it, looking peripherals up, listing.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "tandril/peridb_host.h"

namespace tandril::cli {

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

// Opens the database at `path` (empty: the default place). On failure prints one line and
// returns kExitNoModule; kExitOk otherwise.
[[nodiscard]] int OpenDatabase(const std::string &path);

// A peripheral identifier as typed: decimal, 1..4294967295, nothing else.
[[nodiscard]] bool ParsePeripheralId(std::string_view text, PeripheralId &id);

// Looks `id` up. kExitOk with `out` filled; kExitNotFound or kExitFailed after printing the
// reason.
[[nodiscard]] int FindPeripheral(PeripheralId id, Peripheral &out);

// Looks `id` up without printing anything; false when it cannot be read.
[[nodiscard]] bool TryFindPeripheral(PeripheralId id, Peripheral &out);

// Every peripheral of every transport, in identifier order. False after printing why.
[[nodiscard]] bool ListPeripherals(std::vector<Peripheral> &out);

// Every host's peripherals (a file holds this host's only), by host then identifier.
[[nodiscard]] bool ListFleet(std::vector<Peripheral> &out);

// Every row of every host, unchanged. False when the database refused (nothing printed:
// DatabaseError says why).
[[nodiscard]] bool ReadFleet(std::vector<FleetRecord> &rows);

// The database library's reason for the last failure on this thread; "unknown error" when
// it recorded none.
[[nodiscard]] std::string DatabaseError();

// The open database's location as it may be shown (any password masked).
[[nodiscard]] std::string ShownLocation();

}  // namespace tandril::cli
