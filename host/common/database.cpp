#include "common/database.h"

#include <cstring>

#include "base/port_names.h"

namespace tandril::host {
namespace {

template <std::size_t N>
std::string FieldText(const char (&field)[N]) {
  return std::string(field, strnlen(field, N));
}

Peripheral FromRecord(const PeripheralRecord &record) {
  return Peripheral{record.id,
                    FieldText(record.name),
                    FieldText(record.port),
                    FieldText(record.type),
                    record.firstSeen,
                    record.lastSeen,
                    {}};
}

Error DatabaseFailure(int code) {
  const ErrorKind kind = code == DB_ERROR_NOT_FOUND     ? ErrorKind::kNotFound
                         : code == DB_ERROR_UNREACHABLE ? ErrorKind::kUnreachable
                                                        : ErrorKind::kFailed;
  return Error{kind, DatabaseError(), code};
}

// Every row a DBList* call gives. The count can grow between two calls when another process
// registers a printer: ask again until the rows fit.
template <typename Row, typename List>
Result<std::vector<Row>> ReadRows(List list) {
  std::vector<Row> rows(16);
  for (;;) {
    std::uint32_t total = 0;
    if (const int code = list(rows.data(), static_cast<std::uint32_t>(rows.size()), &total);
        code != DB_OK) {
      return DatabaseFailure(code);
    }
    const bool fits = total <= rows.size();
    rows.resize(total);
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
  if (const int code = DBOpen(path.empty() ? nullptr : path.c_str()); code != DB_OK) {
    return DatabaseFailure(code);
  }
  return {};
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
    if (!newest || record.lastSeen >= newest->lastSeen) {
      newest = FromRecord(record);
    }
  }
  return newest;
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

}  // namespace tandril::host
