/*
 * Turns the DB* calls of the peripheral database into functions that return a Result, so callers
 * deal in strings, vectors and optionals instead of fixed records and buffers. No handle is passed
 * around: the open database is the library's own state, so one of the open functions has to
 * succeed before the reads and writes. A result other than DB_OK goes through DatabaseFailure,
 * except where an absent record counts as an answer. Lists of unknown length go through ReadRows,
 * and peripheral records become Peripheral values in FromRecord.
 */
#include "common/database.h"

#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

#include "base/port_names.h"
#include "common/field_text.h"

namespace tandril::host {
namespace {

// The texts are copied into strings, so the result outlives the record. The last member, host,
// stays empty here; ListFleet fills it afterwards.
Peripheral FromRecord(const PeripheralRecord &record) {
  return Peripheral{record.id,
                    std::string(FieldText(record.name)),
                    std::string(FieldText(record.port)),
                    std::string(FieldText(record.type)),
                    record.firstSeen,
                    record.lastSeen,
                    {}};
}

// Call this straight after the failing call: the message is the library's last reason on this
// thread, which another database call could replace. The code is kept beside the kind because
// OpenFailureLine decides by it.
Error DatabaseFailure(int code) {
  const ErrorKind kind = code == DB_ERROR_NOT_FOUND     ? ErrorKind::kNotFound
                         : code == DB_ERROR_UNREACHABLE ? ErrorKind::kUnreachable
                                                        : ErrorKind::kFailed;
  return Error{kind, DatabaseError(), code};
}

// Every row a DBList* call gives. The count can grow between two calls when another process
// registers a printer: ask again until the rows fit. Each kind of list starts from the count
// it had last time, so a long-running host (serve's refresh) asks once, not twice.
template <typename Row, typename List>
Result<std::vector<Row>> ReadRows(List list) {
  // There is one count per thread and per instantiation, so calls passing the same function type
  // and row type share it, as FindOnPort and ListPeripherals do.
  static thread_local std::size_t lastCount = 16;
  // At least 16 rows are offered even when the last list was shorter or empty.
  std::vector<Row> rows(std::max<std::size_t>(lastCount, 16));
  for (;;) {
    std::uint32_t total = 0;
    if (const int code = list(rows.data(), static_cast<std::uint32_t>(rows.size()), &total);
        code != DB_OK) {
      return DatabaseFailure(code);
    }
    // This must be compared before the resize below, which makes the sizes equal. With room for 16
    // and a total of 20, fits is false, the vector grows to 20 and the list is asked again; with a
    // total of 5 it shrinks to the 5 rows filled.
    const bool fits = total <= rows.size();
    rows.resize(total);
    lastCount = total;
    if (fits) {
      return rows;
    }
  }
}

}  // namespace

std::string DatabaseError() {
  const char *why = DBLastError();
  return why != nullptr && *why != '\0' ? why : "unknown error";
}

std::string ShownLocation() {
  return DBPath();
}

Result<void> OpenDatabase(const std::string &path) {
  // An empty path becomes a null pointer, which asks the library for its default place.
  if (const int code = DBOpen(path.empty() ? nullptr : path.c_str()); code != DB_OK) {
    return DatabaseFailure(code);
  }
  return {};
}

bool IsServerLocation(std::string_view location) {
  if (location.starts_with("postgresql://") || location.starts_with("postgres://")) {
    return true;
  }
  // key=value: a word of letters and underscores, then '=' (blanks around it allowed).
  const auto blank = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  std::size_t i = 0;
  while (i < location.size() && blank(location[i])) {
    ++i;
  }
  const std::size_t start = i;
  while (i < location.size() &&
         (std::isalpha(static_cast<unsigned char>(location[i])) != 0 || location[i] == '_')) {
    ++i;
  }
  while (i < location.size() && blank(location[i])) {
    ++i;
  }
  // At least one name character must precede the '='. "host = db" stops at '=' and is a server;
  // "/tmp/a.db" stops at once on '/', and "data.db" stops at '.', so both are files.
  return i > start && i < location.size() && location[i] == '=';
}

Result<void> OpenExistingDatabase(const std::string &path) {
  if (!path.empty() && !IsServerLocation(path)) {
    struct stat st {};
    // Only ENOENT is decided here. Any other stat failure, such as a folder that may not be
    // searched, goes on to OpenDatabase so that the library gives its own reason.
    if (stat(path.c_str(), &st) != 0 && errno == ENOENT) {
      return Error{ErrorKind::kNotFound, "no database at " + path, DB_ERROR_NOT_FOUND};
    }
  }
  return OpenDatabase(path);
}

std::string OpenFailureLine(const Error &error, std::string_view otherChoice) {
  // OpenExistingDatabase's message already names the path, so it needs no framing.
  if (error.code == DB_ERROR_NOT_FOUND) {
    return error.message;
  }
  const std::string shown = ShownLocation();
  // The library's reason usually names the location itself: it is said once.
  const std::string named = "cannot open " + shown + ": ";
  std::string line;
  // The empty location is handled first because find of an empty string matches every message.
  if (shown.empty()) {
    line = "cannot open the database: " + error.message;
  } else if (error.message.starts_with(named)) {
    // The library's own prefix is cut off. For "/x/a.db", the message "cannot open /x/a.db: disk
    // full" becomes "cannot open the database /x/a.db: disk full".
    line = "cannot open the database " + shown + ": " + error.message.substr(named.size());
  } else if (error.message.find(shown) != std::string::npos) {
    line = "cannot open the database: " + error.message;
  } else {
    line = "cannot open the database " + shown + ": " + error.message;
  }
  // The advice below concerns access to the system database only, so another location, or root,
  // gets the plain line.
  if (shown != DB_SYSTEM_PATH || geteuid() == 0) {
    return line;
  }
  if (access(DB_SYSTEM_FOLDER, F_OK) != 0) {
    return line +
           "; " DB_SYSTEM_FOLDER
           " is made by the tandril package, or by root's first use: "
           "run the command as root once, or use " +
           std::string(otherChoice);
  }
  // The system database is the group's: a user outside it can neither read it nor make it.
  if ((access(DB_SYSTEM_FOLDER, W_OK | X_OK) != 0 ||
       (access(DB_SYSTEM_PATH, F_OK) == 0 && access(DB_SYSTEM_PATH, R_OK | W_OK) != 0))) {
    // A database file that does not exist yet in a folder this user can write gets no hint, since
    // group membership is not what stopped it.
    line += std::string("; it is shared with the group " DB_SYSTEM_GROUP
                        ": join it (adduser USER " DB_SYSTEM_GROUP ", then log in again) or use ") +
            std::string(otherChoice);
  }
  return line;
}

Result<Peripheral> FindPeripheral(PeripheralId id) {
  PeripheralRecord record{};
  if (const int code = DBGetRecord(id, &record); code != DB_OK) {
    return DatabaseFailure(code);
  }
  return FromRecord(record);
}

Result<std::optional<Peripheral>> FindOnPort(int index) {
  Result<std::vector<PeripheralRecord>> records = ReadRows<PeripheralRecord>(&DBListRecords);
  if (!records) {
    return records.error();
  }
  std::optional<Peripheral> newest;
  for (const PeripheralRecord &record : *records) {
    if (ParsePortName(FieldText(record.port)) != index) {
      continue;
    }
    // On equal times the later row wins: with last-seen times 100, 300 and 300, the third is
    // returned.
    if (!newest || record.lastSeen >= newest->lastSeen) {
      newest = FromRecord(record);
    }
  }
  return newest;
}

Result<void> RemovePeripheral(PeripheralId id) {
  if (const int code = DBRemoveEntry(id); code != DB_OK) {
    return DatabaseFailure(code);
  }
  return {};
}

Result<std::vector<Peripheral>> ListPeripherals() {
  Result<std::vector<PeripheralRecord>> records = ReadRows<PeripheralRecord>(&DBListRecords);
  if (!records) {
    return records.error();
  }
  std::vector<Peripheral> out;
  for (const PeripheralRecord &record : *records) {
    out.push_back(FromRecord(record));
  }
  return out;
}

Result<std::vector<FleetRecord>> ReadFleet() {
  return ReadRows<FleetRecord>(&DBListFleet);
}

Result<std::vector<Peripheral>> ListFleet() {
  Result<std::vector<FleetRecord>> records = ReadFleet();
  if (!records) {
    return records.error();
  }
  std::vector<Peripheral> out;
  for (const FleetRecord &record : *records) {
    out.push_back(FromRecord(record.peripheral));
    out.back().host = FieldText(record.host);
  }
  return out;
}

Result<std::vector<FleetStatus>> ReadFleetStatus() {
  return ReadRows<FleetStatus>(&DBListFleetStatus);
}

Result<std::vector<StatusRecord>> ReadStatusHistory(PeripheralId id) {
  // The lambda binds id to give ReadRows the three-argument call it expects. Its remembered row
  // count is shared by all ids on the thread, so a longer history may take a second call.
  return ReadRows<StatusRecord>(
      [id](StatusRecord *records, std::uint32_t capacity, std::uint32_t *total) {
        return DBStatusHistory(id, records, capacity, total);
      });
}

Result<void> RecordStatus(PeripheralId id, const StatusRecord &status) {
  if (const int code = DBRecordStatus(id, &status); code != DB_OK) {
    return DatabaseFailure(code);
  }
  return {};
}

Result<void> RecordCounter(PeripheralId id, std::uint64_t pages) {
  if (const int code = DBRecordCounter(id, pages, 0); code != DB_OK) {
    return DatabaseFailure(code);
  }
  return {};
}

Result<std::vector<CounterReading>> ReadCounterHistory(PeripheralId id) {
  return ReadRows<CounterReading>(
      [id](CounterReading *records, std::uint32_t capacity, std::uint32_t *total) {
        return DBCounterHistory(id, records, capacity, total);
      });
}

Result<std::vector<FleetCounter>> ReadFleetCounters(std::int64_t since) {
  return ReadRows<FleetCounter>(
      [since](FleetCounter *records, std::uint32_t capacity, std::uint32_t *total) {
        return DBListFleetCounters(since, records, capacity, total);
      });
}

Result<void> SetInventory(PeripheralId id, const Inventory &inventory) {
  if (const int code = DBSetInventory(id, &inventory); code != DB_OK) {
    return DatabaseFailure(code);
  }
  return {};
}

Result<std::optional<Inventory>> GetInventory(PeripheralId id) {
  Inventory inventory{};
  const int code = DBGetInventory(id, &inventory);
  // A missing inventory is a successful, empty result, so callers can tell it from a database that
  // failed.
  if (code == DB_ERROR_NOT_FOUND) {
    return std::optional<Inventory>();
  }
  if (code != DB_OK) {
    return DatabaseFailure(code);
  }
  return std::optional<Inventory>(inventory);
}

Result<void> SetSupplies(PeripheralId id, const std::vector<SupplyLevel> &levels, std::int64_t at) {
  if (const int code =
          DBSetSupplies(id, levels.data(), static_cast<std::uint32_t>(levels.size()), at);
      code != DB_OK) {
    return DatabaseFailure(code);
  }
  return {};
}

Result<std::optional<Supplies>> GetSupplies(PeripheralId id) {
  Supplies supplies;
  // One call is enough here, without ReadRows, because the buffer has the full DB_SUPPLIES_MAX
  // entries from the start.
  supplies.levels.resize(DB_SUPPLIES_MAX);
  std::uint32_t count = 0;
  const int code = DBGetSupplies(id, supplies.levels.data(), DB_SUPPLIES_MAX, &count, &supplies.at);
  if (code == DB_ERROR_NOT_FOUND) {
    return std::optional<Supplies>();
  }
  if (code != DB_OK) {
    return DatabaseFailure(code);
  }
  // Drops the entries the call did not fill. The cap keeps a larger reported count from growing
  // the vector with blank levels that were never read.
  supplies.levels.resize(std::min<std::uint32_t>(count, DB_SUPPLIES_MAX));
  return std::optional<Supplies>(std::move(supplies));
}

Result<std::vector<FleetSupply>> ReadFleetSupplies() {
  return ReadRows<FleetSupply>(&DBListFleetSupplies);
}

Result<std::vector<HostName>> ReadHostNames() {
  return ReadRows<HostName>(&DBListHostNames);
}

}  // namespace tandril::host
