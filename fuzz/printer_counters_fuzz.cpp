// A network printer's marker and supplies tables as an agent may send them, through the
// decoders, and the same objects served to the bounded column walk by an agent that may
// loop, go back, or never end.
//
// Input: records of [column][device][index][type][length][length bytes]: column 0-5 picks
// the unit, life count, type, description, capacity or level column (other values put the
// object outside the tables), type 0 an INTEGER (the bytes big-endian; the top bit of the
// first byte makes it negative), 1 octets, 2 missing. The objects are the walk's answers in
// the order given. Properties: a page count is the first marker's non-negative count in
// pages; supplies are at most 32 rows of the first device, by index, each level >= 0 or one
// of the three special values, each capacity > 0 or other/unknown, each description
// printable and at most 63 bytes; the walk asks at most rows + 1 times, keeps each column's
// objects strictly ascending and below the column, and never more than the row bound.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "ports/mib_walk.h"
#include "ports/printer_marker_mib.h"
#include "ports/printer_mib.h"

namespace {

using namespace tandril::snmp;

void Require(bool holds) {
  if (!holds) {
    std::abort();
  }
}

const Oid *const kColumns[] = {&kMarkerCounterUnitColumn,   &kMarkerLifeCountColumn,
                               &kSuppliesTypeColumn,        &kSuppliesDescriptionColumn,
                               &kSuppliesMaxCapacityColumn, &kSuppliesLevelColumn};

std::vector<Value> Objects(const std::uint8_t *data, std::size_t size) {
  std::vector<Value> out;
  for (std::size_t at = 0; at + 5 <= size;) {
    const std::uint8_t column = data[at];
    Value v;
    v.oid = column < 6 ? *kColumns[column] : Oid{1, 3, 6, 1, 2, 1, 43, 99};
    v.oid.push_back(data[at + 1]);
    v.oid.push_back(data[at + 2]);
    const std::uint8_t type = data[at + 3] % 3;
    const std::size_t length = std::min<std::size_t>(data[at + 4], size - at - 5);
    const std::uint8_t *bytes = data + at + 5;
    if (type == 0) {
      v.type = ValueType::kInteger;
      v.negative = length > 0 && (bytes[0] & 0x80) != 0;
      for (std::size_t i = 0; i < std::min<std::size_t>(length, 8); ++i) {
        v.number = v.number << 8 | (i == 0 ? bytes[i] & 0x7f : bytes[i]);
      }
    } else if (type == 1) {
      v.type = ValueType::kOctets;
      v.octets.assign(reinterpret_cast<const char *>(bytes), length);
    }
    out.push_back(std::move(v));
    at += 5 + length;
  }
  return out;
}

void CheckSupplies(const std::vector<Value> &objects) {
  const Supplies s = DecodeSupplies({objects, objects, objects, objects});
  Require(s.rows.size() <= kSuppliesMax);
  Require(!s.cut || s.rows.size() == kSuppliesMax);
  for (std::size_t i = 0; i < s.rows.size(); ++i) {
    const Supply &row = s.rows[i];
    Require(i == 0 || s.rows[i - 1].index < row.index);
    Require(row.level >= kSupplySomeRemains);
    Require(row.maxCapacity >= kSupplyUnknown && row.maxCapacity != 0 &&
            row.maxCapacity != kSupplySomeRemains);
    Require(row.description.find('\0') == std::string::npos);
    Require(row.description.size() <= kSupplyDescriptionMax);
    Require(PrintableText(row.description, row.description.size()) == row.description);
  }
}

void CheckLifeCount(const std::vector<Value> &objects) {
  const std::optional<std::uint64_t> pages = DecodeLifeCount(objects, objects);
  if (!pages) {
    return;
  }
  // Some count row holds exactly that number, as a non-negative integer.
  bool found = false;
  for (const Value &v : objects) {
    found = found || (IsBelow(v.oid, kMarkerLifeCountColumn) && v.type == ValueType::kInteger &&
                      !v.negative && v.number == *pages);
  }
  Require(found);
}

void CheckWalk(const std::vector<Value> &objects, std::size_t maxRows) {
  std::size_t served = 0;
  std::size_t exchanges = 0;
  std::uint64_t clock = 0;
  WalkIo io{[&](const Agent &, std::span<const Oid> asked) {
              ++exchanges;
              ++clock;
              Reply reply;
              reply.status = Status::kOk;
              for (const Oid &oid : asked) {
                // The next object of the script, whatever was asked; at its end, the end.
                Value v;
                v.oid = oid;
                if (served < objects.size()) {
                  v = objects[served++];
                }
                reply.values.push_back(v);
              }
              return reply;
            },
            [&] { return clock; }};
  Agent agent;
  const Oid columns[] = {kSuppliesTypeColumn, kSuppliesDescriptionColumn,
                         kSuppliesMaxCapacityColumn, kSuppliesLevelColumn};
  const ColumnWalk walk = WalkColumns(agent, columns, {maxRows, 1000}, io);
  Require(exchanges <= maxRows + 1);
  for (std::size_t c = 0; c < 4; ++c) {
    Require(walk.columns[c].size() <= maxRows);
    for (std::size_t i = 0; i < walk.columns[c].size(); ++i) {
      Require(IsBelow(walk.columns[c][i].oid, columns[c]));
      Require(i == 0 || OidBefore(walk.columns[c][i - 1].oid, walk.columns[c][i].oid));
    }
  }
  CheckSupplies(walk.columns[3]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  if (size < 1) {
    return 0;
  }
  const std::vector<Value> objects = Objects(data + 1, size - 1);
  CheckSupplies(objects);
  CheckLifeCount(objects);
  CheckWalk(objects, data[0] % (kSuppliesMax + 2));
  return 0;
}
