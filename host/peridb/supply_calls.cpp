// The host's calls for supplies and host names: what a printer last said of its supplies,
// and the names the hosts give themselves. None of them throws.
#include <cstring>
#include <ctime>
#include <span>
#include <string_view>

#include "db_error.h"
#include "db_session.h"
#include "db_text.h"
#include "printable_text.h"
#include "tandril/peridb_host.h"

using namespace tandril::peridb;

namespace {

// DB_OK, or DB_ERROR_ARGUMENT naming the first level that cannot be stored.
int CheckLevels(const SupplyLevel *levels, uint32_t count) {
  if (levels == nullptr && count > 0) {
    return Fail(DB_ERROR_ARGUMENT, "cannot record supplies: none given for a count of %u", count);
  }
  if (count > DB_SUPPLIES_MAX) {
    return Fail(DB_ERROR_ARGUMENT, "cannot record %u supplies: at most %d are kept", count,
                DB_SUPPLIES_MAX);
  }
  for (uint32_t i = 0; i < count; ++i) {
    const SupplyLevel &level = levels[i];
    if (level.level < DB_SUPPLY_LEVEL_SOME) {
      return Fail(DB_ERROR_ARGUMENT, "cannot record supply %u: level %d is below -3", level.index,
                  level.level);
    }
    if (level.maxCapacity == 0 || level.maxCapacity < DB_SUPPLY_LEVEL_UNKNOWN) {
      return Fail(DB_ERROR_ARGUMENT,
                  "cannot record supply %u: capacity %d is neither above 0 nor -1 or -2",
                  level.index, level.maxCapacity);
    }
    if (std::memchr(level.description, '\0', sizeof level.description) == nullptr) {
      return Fail(DB_ERROR_ARGUMENT, "cannot record supply %u: its description is not terminated",
                  level.index);
    }
    if (!IsPrintable(level.description)) {
      return Fail(DB_ERROR_ARGUMENT,
                  "cannot record supply %u: its description is not printable UTF-8 text",
                  level.index);
    }
    for (uint32_t k = 0; k < i; ++k) {
      if (levels[k].index == level.index) {
        return Fail(DB_ERROR_ARGUMENT, "cannot record supplies: index %u is given twice",
                    level.index);
      }
    }
  }
  return DB_OK;
}

}  // namespace

extern "C" {

int DBSetSupplies(PeripheralId id, const SupplyLevel *levels, uint32_t count, int64_t at) {
  if (const int code = CheckLevels(levels, count); code != DB_OK) {
    return code;
  }
  const int64_t when = at == 0 ? static_cast<int64_t>(std::time(nullptr)) : at;
  return OnStore("record supplies", [&](Store &store) {
    return store.SetSupplies(id, std::span<const SupplyLevel>(levels, count), when);
  });
}

int DBGetSupplies(PeripheralId id, SupplyLevel *levels, uint32_t capacity, uint32_t *count,
                  int64_t *at) {
  if (count != nullptr) {
    *count = 0;
  }
  if (at != nullptr) {
    *at = 0;
  }
  if (count == nullptr || (levels == nullptr && capacity > 0)) {
    return Fail(DB_ERROR_ARGUMENT, "cannot read supplies: no room for the levels or their count");
  }
  return OnStore("read supplies", [&](Store &store) {
    uint32_t found = 0;
    int64_t when = 0;
    const int code = store.GetSupplies(id, levels, capacity, &found, &when);
    if (code == DB_OK) {
      *count = found;
      if (at != nullptr) {
        *at = when;
      }
    }
    return code;
  });
}

int DBListFleetSupplies(FleetSupply *records, uint32_t capacity, uint32_t *total) {
  if (total != nullptr) {
    *total = 0;
  }
  if (records == nullptr && capacity > 0) {
    return Fail(DB_ERROR_ARGUMENT, "cannot list supplies: no room for the rows given");
  }
  return OnStore("list supplies", [&](Store &store) {
    uint32_t found = 0;
    const int code = store.ListFleetSupplies(records, capacity, &found);
    if (code == DB_OK && total != nullptr) {
      *total = found;
    }
    return code;
  });
}

int DBListHostNames(HostName *records, uint32_t capacity, uint32_t *total) {
  if (total != nullptr) {
    *total = 0;
  }
  if (records == nullptr && capacity > 0) {
    return Fail(DB_ERROR_ARGUMENT, "cannot list host names: no room for the rows given");
  }
  return OnStore("list host names", [&](Store &store) {
    uint32_t found = 0;
    const int code = store.ListHostNames(records, capacity, &found);
    if (code == DB_OK && total != nullptr) {
      *total = found;
    }
    return code;
  });
}

int DBImportHostName(const HostName *name) {
  if (name == nullptr) {
    return Fail(DB_ERROR_ARGUMENT, "cannot copy a host name: none given");
  }
  const void *end = std::memchr(name->name, '\0', sizeof name->name);
  if (end == nullptr || end == name->name || !IsPrintable(name->name)) {
    return Fail(DB_ERROR_ARGUMENT, "cannot copy a host name: it is not printable UTF-8 text");
  }
  const std::string_view host(name->host, strnlen(name->host, sizeof name->host));
  if (host != DBHostId()) {
    return Fail(DB_ERROR_OTHER_HOST, "cannot copy another host's name (%.*s's)",
                static_cast<int>(host.size()), host.data());
  }
  return OnStore("copy a host name",
                 [&](Store &store) { return store.ImportHostName(name->name, name->at); });
}

const char *DBHostName(void) {
  try {
    return SessionHostName();
  } catch (...) {
    return "";
  }
}

}  // extern "C"
