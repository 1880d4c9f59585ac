/*
 * Wraps the C calls of the database library in functions that hand out std::string and
 * std::vector. The library itself keeps the open database, so OpenDatabase has to succeed before a
 * lookup or a list. FindPeripheral, ListPeripherals and ListFleet report a failure through Fail,
 * while TryFindPeripheral and ReadFleet leave that to the caller.
 */
#include "cli/database.h"

#include <charconv>
#include <cstring>

#include "cli/exit_codes.h"

namespace tandril::cli {
namespace {

template <std::size_t N>
std::string FieldText(const char (&field)[N]) {
  return std::string(field, strnlen(field, N));
}

// The host stays empty because a plain record has none; ListFleet sets it afterwards.
Peripheral FromRecord(const PeripheralRecord &record) {
  return Peripheral{record.id,
                    FieldText(record.name),
                    FieldText(record.port),
                    FieldText(record.type),
                    record.firstSeen,
                    record.lastSeen,
                    {}};
}

// Every row a DBList* call gives. The count can grow between two calls when another process
// registers a printer: ask again until the rows fit.
template <typename Row>
bool ReadRows(int (*list)(Row *, std::uint32_t, std::uint32_t *), std::vector<Row> &rows) {
  // Starts with room for 16 rows. With 20 in the database the first call reports 20, the vector
  // grows to 20 and the call is repeated; with 3 it shrinks to 3 and is done.
  rows.resize(16);
  for (;;) {
    std::uint32_t total = 0;
    if (list(rows.data(), static_cast<std::uint32_t>(rows.size()), &total) != DB_OK) {
      return false;
    }
    // Has to be worked out before the resize, after which the total would always seem to fit.
    const bool fits = total <= rows.size();
    rows.resize(total);
    if (fits) {
      return true;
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

int OpenDatabase(const std::string &path) {
  // A null path asks the library for its default place.
  if (DBOpen(path.empty() ? nullptr : path.c_str()) != DB_OK) {
    // The library's form of the location: a password in it is masked.
    std::string shown = ShownLocation();
    if (shown.empty()) {
      shown = "(no default place: set TANDRIL_DB or use --db)";
    }
    return Fail(kExitNoModule, "cannot open the database " + shown + ": " + DatabaseError());
  }
  return kExitOk;
}

bool ParsePeripheralId(std::string_view text, PeripheralId &id) {
  // The test for empty text must come before front(). Requiring a digit first also refuses signs
  // and blanks.
  if (text.empty() || text.front() < '0' || text.front() > '9') {
    return false;
  }
  PeripheralId value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The end test refuses "12x", and from_chars itself reports 4294967296 as out of range. `id` is
  // written only on success.
  if (error != std::errc() || end != text.data() + text.size() || value == 0) {
    return false;
  }
  id = value;
  return true;
}

int FindPeripheral(PeripheralId id, Peripheral &out) {
  PeripheralRecord record{};
  const int result = DBGetRecord(id, &record);
  if (result == DB_ERROR_NOT_FOUND) {
    return Fail(kExitNotFound,
                "no peripheral " + std::to_string(id) + " in the database " + ShownLocation());
  }
  if (result != DB_OK) {
    return Fail(kExitFailed,
                "cannot read peripheral " + std::to_string(id) + ": " + DatabaseError());
  }
  out = FromRecord(record);
  return kExitOk;
}

bool TryFindPeripheral(PeripheralId id, Peripheral &out) {
  PeripheralRecord record{};
  if (DBGetRecord(id, &record) != DB_OK) {
    return false;
  }
  out = FromRecord(record);
  return true;
}

bool ListPeripherals(std::vector<Peripheral> &out) {
  std::vector<PeripheralRecord> records;
  if (!ReadRows(&DBListRecords, records)) {
    Fail(kExitFailed, "cannot list the database " + ShownLocation() + ": " + DatabaseError());
    return false;
  }
  // Cleared only after the read succeeded, so a failure leaves the caller's list as it was.
  out.clear();
  for (const PeripheralRecord &record : records) {
    out.push_back(FromRecord(record));
  }
  return true;
}

bool ReadFleet(std::vector<FleetRecord> &rows) {
  return ReadRows(&DBListFleet, rows);
}

bool ListFleet(std::vector<Peripheral> &out) {
  std::vector<FleetRecord> records;
  if (!ReadFleet(records)) {
    Fail(kExitFailed, "cannot list the database " + ShownLocation() + ": " + DatabaseError());
    return false;
  }
  out.clear();
  for (const FleetRecord &record : records) {
    out.push_back(FromRecord(record.peripheral));
    out.back().host = FieldText(record.host);
  }
  return true;
}

}  // namespace tandril::cli
