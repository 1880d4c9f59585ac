// The shared table's name and header rules, for the processes that attach to the object and
// for those that only look at it.
#include <stdlib.h>

#include "platform/posix/table/table_layout.h"
#include "port/atomic_field.h"

namespace tandril::posix {

bool HeaderIsOurs(const SharedTableHeader &header) {
  return LoadField(header.magic) == kSharedTableMagic &&
         LoadField(header.version) == kSharedTableVersion &&
         LoadField(header.size) == kSharedTableSize &&
         LoadField(header.maxAttachers) == kMaxAttachers;
}

// Requires at least one character after the slash and refuses an embedded NUL, since a C string
// would end there: "/a\0b" would open "/a".
bool ValidSharedTableName(std::string_view name) {
  // The length test comes first because front() must not be called on an empty view.
  if (name.size() < 2 || name.front() != '/') {
    return false;
  }
  const std::string_view rest = name.substr(1);
  return rest.size() <= kSharedTableNameMax && rest.find('/') == std::string_view::npos &&
         rest.find('\0') == std::string_view::npos && rest != "." && rest != "..";
}

std::optional<std::string> SharedTableName() {
  const char *name = secure_getenv("TANDRIL_SHM_NAME");
  if (name == nullptr || name[0] == '\0') {
    return std::string(kDefaultSharedTableName);
  }
  if (!ValidSharedTableName(name)) {
    // An invalid name does not fall back to the default, which would quietly put the process on a
    // different table from the one asked for.
    return std::nullopt;
  }
  return std::string(name);
}

}  // namespace tandril::posix
