// This host's name in the rows of a store.
#pragma once

#include <span>

namespace tandril::peridb {

// Writes this host's name into out: $TANDRIL_HOST_ID, else an id derived from the machine ID
// with a key of this program's (32 hex digits; the machine ID itself is never used as a
// name), else the host name. Both stores keep it as text, so a name that is not
// well-formed UTF-8, or does not fit out, is refused: DB_ERROR_OPEN with the reason
// recorded and out left empty. DB_OK otherwise.
[[nodiscard]] int LocalHostId(std::span<char> out);

// The name releases before the derived id stored for this host, the raw machine ID, when
// LocalHostId derives its name from it; else "" (nothing to carry over). Rows under this name
// are this host's and are moved to the derived one once.
void LegacyHostId(std::span<char> out);

}  // namespace tandril::peridb
