// The host's calls for status history: recording what a printer answered, reading it back.
// None of them throws.
#include <ctime>

#include "db_error.h"
#include "db_session.h"
#include "tandril/peridb_host.h"

using namespace tandril::peridb;

namespace {

// Called before the arguments are checked, so a call that fails leaves 0 in the caller's total and
// not an old value.
void ClearTotal(uint32_t *total) {
  if (total != nullptr) {
    *total = 0;
  }
}

}  // namespace

extern "C" {

int DBRecordStatus(PeripheralId id, const StatusRecord *status) {
  if (status == nullptr) {
    return Fail(DB_ERROR_ARGUMENT, "cannot record a status: no status given");
  }
  // The caller's record is const, so the time is filled in on a copy. An until of 0 stands for the
  // present moment.
  StatusRecord at = *status;
  if (at.until == 0) {
    at.until = static_cast<int64_t>(std::time(nullptr));
  }
  // Opening the session is inside the try as well: no exception may cross into a C caller, so each
  // becomes an error code.
  try {
    Session session = OpenedSession();
    if (session.code != DB_OK) {
      return session.code;
    }
    return session.store->RecordStatus(id, at);
  } catch (...) {
    return OutOfResources("record a status");
  }
}

int DBStatusHistory(PeripheralId id, StatusRecord *records, uint32_t capacity, uint32_t *total) {
  ClearTotal(total);
  // Null records are accepted with a capacity of 0, for a caller that wants only the total.
  if (records == nullptr && capacity > 0) {
    return Fail(DB_ERROR_ARGUMENT, "cannot read a status history: no room for the records given");
  }
  try {
    Session session = OpenedSession();
    if (session.code != DB_OK) {
      return session.code;
    }
    uint32_t count = 0;
    const int code = session.store->History(id, records, capacity, &count);
    if (code == DB_OK && total != nullptr) {
      *total = count;
    }
    return code;
  } catch (...) {
    return OutOfResources("read a status history");
  }
}

int DBListFleetStatus(FleetStatus *records, uint32_t capacity, uint32_t *total) {
  ClearTotal(total);
  if (records == nullptr && capacity > 0) {
    return Fail(DB_ERROR_ARGUMENT, "cannot list the fleet: no room for the records given");
  }
  try {
    Session session = OpenedSession();
    if (session.code != DB_OK) {
      return session.code;
    }
    // Counted in a local, so total may be null and stays 0 when the store fails partway.
    uint32_t count = 0;
    const int code = session.store->ListFleetStatus(records, capacity, &count);
    if (code == DB_OK && total != nullptr) {
      *total = count;
    }
    return code;
  } catch (...) {
    return OutOfResources("list the fleet");
  }
}

}  // extern "C"
