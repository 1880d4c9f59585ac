// Reading supplies and host names back from either store: the columns as the stores keep
// them, made into the caller's records. A row written behind the library's back may hold
// what the library never stores; what it hands out stays within the records' promises.
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>

#include "db_text.h"
#include "printable_text.h"
#include "tandril/peridb_host.h"

namespace tandril::peridb {

[[nodiscard]] inline SupplyLevel SupplyFromColumns(int64_t index, int64_t level,
                                                   int64_t maxCapacity, int64_t kind,
                                                   std::string_view description) {
  SupplyLevel out;
  std::memset(&out, 0, sizeof out);
  out.index = static_cast<uint32_t>(index);
  out.level = static_cast<int32_t>(level);
  out.maxCapacity = static_cast<int32_t>(maxCapacity);
  out.kind = static_cast<uint32_t>(kind);
  (void)CopyText(MadePrintable(description), out.description, sizeof out.description);
  return out;
}

// False for a stored name that is no printable text of a host name's length.
[[nodiscard]] inline bool FillHostName(std::string_view host, std::string_view name, int64_t at,
                                       HostName *out) {
  if (name.empty() || name.size() >= DB_HOST_NAME_SIZE || !IsPrintable(name) ||
      host.size() >= DB_HOST_ID_SIZE) {
    return false;
  }
  std::memset(out, 0, sizeof *out);
  (void)CopyText(host, out->host, sizeof out->host);
  (void)CopyText(name, out->name, sizeof out->name);
  out->at = at;
  return true;
}

}  // namespace tandril::peridb
