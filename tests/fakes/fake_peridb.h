// A recording fake of the host's peripheral database. Every call is appended to the
// shared CallLog() of the fake platform, so tests can check the order of both.
#pragma once

#include <string>
#include <vector>

#include "tandril/peridb.h"

namespace tandril::fake {

struct DbEntry {
  PeripheralId id = 0;
  std::string name;
  std::string port;
  std::string type;
};

struct FakeDb {
  std::vector<DbEntry> entries;
  bool nullList = false;        // DBGetList returns null
  bool addReturnsZero = false;  // DBAddEntry registers nothing
  bool unterminated = false;    // getters fill their whole buffer and leave no terminator
  PeripheralId nextId = 1;
};

FakeDb &Db();
void ResetDb();

// Adds an entry directly, as if an earlier session had registered it; returns its id.
PeripheralId AddDbEntry(const std::string &name, const std::string &port, const std::string &type);

}  // namespace tandril::fake
