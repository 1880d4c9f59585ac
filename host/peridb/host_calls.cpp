// The host's own calls: opening a chosen file, listing with details, removing. None of them
// throws.
#include "db_error.h"
#include "db_session.h"
#include "tandril/peridb_host.h"

using namespace tandril::peridb;

namespace {

// Copies the first capacity rows the store's list gives and counts them all; *total is 0
// unless the list succeeded.
template <typename Row>
int ListRows(Row *records, uint32_t capacity, uint32_t *total, const char *what,
             int (Store::*list)(Row *, uint32_t, uint32_t *)) {
  // Cleared before the first check, so that a refused argument, a store that cannot open and an
  // exception all leave the caller with 0.
  if (total != nullptr) {
    *total = 0;
  }
  // Null records with capacity 0 pass: that is how a caller asks for the count alone. With 12 rows
  // stored, capacity 5 copies five and sets *total to 12.
  if (records == nullptr && capacity > 0) {
    return Fail(DB_ERROR_ARGUMENT, "cannot %s: no room for the records given", what);
  }
  try {
    // The session keeps the lock until this block is left, so no other thread can close or replace
    // the store while the list runs.
    Session session = OpenedSession();
    if (session.code != DB_OK) {
      return session.code;
    }
    // The store counts into a local, so a list that fails halfway cannot leave a partial count in
    // *total.
    uint32_t count = 0;
    int code = (session.store->*list)(records, capacity, &count);
    if (code == DB_OK && total != nullptr) {
      *total = count;
    }
    return code;
  } catch (...) {
    return OutOfResources(what);
  }
}

}  // namespace

extern "C" {

// A null path opens the default database. After a failure the location stays chosen, so later
// calls fail or try it again and never turn to the default.
int DBOpen(const char *path) {
  try {
    return OpenAt(path);
  } catch (...) {
    return OutOfResources("open the peripheral database");
  }
}

// Forgets the location too: the next call that needs a store opens the default database, even if
// DBOpen had named another.
void DBClose(void) {
  try {
    CloseSession();
  } catch (...) {
    (void)OutOfResources("close the peripheral database");
  }
}

// Works the path out without opening anything. The text lies in the session's shared buffer, which
// later calls rewrite.
const char *DBPath(void) {
  try {
    return SessionPath();
  } catch (...) {
    (void)OutOfResources("find the peripheral database");
    return "";
  }
}

const char *DBLastError(void) {
  return LastError();
}

void DBSetNoticeHandler(DBNoticeHandler handler) {
  SetNoticeHandler(handler);
}

// Reaches the open store at once and is kept for stores opened later, also after DBClose.
void DBSetBusyTimeout(uint32_t milliseconds) {
  try {
    SetBusyTimeout(milliseconds);
  } catch (...) {
    (void)OutOfResources("set the busy timeout");
  }
}

uint32_t DBGetBusyTimeout(void) {
  try {
    return BusyTimeout();
  } catch (...) {
    return kDefaultBusyTimeoutMs;
  }
}

int DBListRecords(PeripheralRecord *records, uint32_t capacity, uint32_t *total) {
  return ListRows(records, capacity, total, "list the peripherals", &Store::ListRecords);
}

int DBGetRecord(PeripheralId id, PeripheralRecord *record) {
  // Checked before the session is opened, so a bad argument never causes a database to be opened.
  if (record == nullptr) {
    return Fail(DB_ERROR_ARGUMENT, "cannot read a peripheral: no record given");
  }
  try {
    Session session = OpenedSession();
    if (session.code != DB_OK) {
      return session.code;
    }
    return session.store->FindRecord(id, record);
  } catch (...) {
    return OutOfResources("read a peripheral");
  }
}

int DBRemoveEntry(PeripheralId id) {
  try {
    Session session = OpenedSession();
    if (session.code != DB_OK) {
      return session.code;
    }
    return session.store->RemoveEntry(id);
  } catch (...) {
    return OutOfResources("remove a peripheral");
  }
}

int DBListFleet(FleetRecord *records, uint32_t capacity, uint32_t *total) {
  return ListRows(records, capacity, total, "list the fleet", &Store::ListFleet);
}

int DBImportRecord(const FleetRecord *record) {
  if (record == nullptr) {
    return Fail(DB_ERROR_ARGUMENT, "cannot copy a peripheral: no record given");
  }
  try {
    Session session = OpenedSession();
    if (session.code != DB_OK) {
      return session.code;
    }
    return session.store->Import(*record);
  } catch (...) {
    return OutOfResources("copy a peripheral");
  }
}

// While a store is open this is the id found when it was opened; without one the id is worked out
// afresh at each call.
const char *DBHostId(void) {
  try {
    return SessionHostId();
  } catch (...) {
    return "";
  }
}

}  // extern "C"
