/*
 * Looks printers up in the peripheral database and turns their records into PortPeripheral values,
 * matching a port by the index parsed from the record's port name. The DB calls take no handle, so
 * the lookups rely on the database opened for the process. Enumerate asks the module instead and
 * gives only identifiers, which DescribePeripheral can resolve.
 */
#include "cups/peripherals.h"

#include <cstring>

#include "common/enumeration.h"
#include "cups/device_uri.h"
#include "tandril/peridb_host.h"

namespace tandril::cups {
namespace {

constexpr std::uint32_t kListChunk = 64;

// strnlen stops at the array's end, so a field filled to its last byte without a terminator is
// still read within bounds.
template <std::size_t N>
std::string FieldText(const char (&field)[N]) {
  return std::string(field, strnlen(field, N));
}

std::string LastError() {
  const char *why = DBLastError();
  return why != nullptr && *why != '\0' ? why : "unknown error";
}

}  // namespace

int OpenPeripheralDatabase(std::string &error) {
  const int code = DBOpen(nullptr);
  if (code != DB_OK) {
    const std::string path = DBPath();
    error = "cannot open the peripheral database " +
            (path.empty() ? std::string("(no default place: set TANDRIL_DB)") : path) + ": " +
            LastError();
  }
  return code;
}

bool FindOnPort(int index, PortPeripheral &out, std::string &error) {
  out = {};
  std::vector<PeripheralRecord> records(kListChunk);
  for (;;) {
    std::uint32_t total = 0;
    if (DBListRecords(records.data(), static_cast<std::uint32_t>(records.size()), &total) !=
        DB_OK) {
      error = "cannot read the peripheral database " + std::string(DBPath()) + ": " + LastError();
      return false;
    }
    // Another process may register a printer between the two calls: ask until all fit.
    if (total <= records.size()) {
      records.resize(total);
      break;
    }
    // With 70 records the first call has room for 64, so the list grows to 70 and is read afresh;
    // a smaller total cuts off the unused entries above.
    records.resize(total);
  }
  std::int64_t newest = 0;
  for (const PeripheralRecord &record : records) {
    if (PortIndexFromName(FieldText(record.port)) != index) {
      continue;
    }
    // Id 0 means nothing is chosen yet, so the first match counts whatever its lastSeen; on a tie
    // the later record in the list wins.
    if (out.id == 0 || record.lastSeen >= newest) {
      newest = record.lastSeen;
      out = {record.id, index, FieldText(record.name), FieldText(record.type)};
    }
  }
  return true;
}

bool DescribePeripheral(PeripheralId id, PortPeripheral &out) {
  PeripheralRecord record{};
  if (DBGetRecord(id, &record) != DB_OK) {
    return false;
  }
  const int index = PortIndexFromName(FieldText(record.port));
  if (index < 0) {
    return false;
  }
  out = {record.id, index, FieldText(record.name), FieldText(record.type)};
  return true;
}

std::vector<PeripheralId> Enumerate(const host::Module &module, const char *portFilter,
                                    bool rescan) {
  return host::CollectPeripherals(module, portFilter, rescan ? 1 : 0).ids;
}

}  // namespace tandril::cups
