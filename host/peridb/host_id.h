// This host's name in the rows of a store.
#pragma once

#include <span>
#include <string>
#include <string_view>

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

// The name this host records for itself, for people to read: $TANDRIL_HOST_NAME, else
// gethostname(). "" when that is longer than maxBytes, not well-formed UTF-8 or holds a
// control character: such a name is not recorded.
[[nodiscard]] std::string LocalHostName(size_t maxBytes);

// The id derived from a machine ID (32 hex digits, as /etc/machine-id holds it), as the
// service manager makes an application-specific machine ID for this program's key: 32
// lowercase hex digits; "" for a text that is no machine ID (or all zeros).
[[nodiscard]] std::string AppSpecificId(std::string_view machineId);

}  // namespace tandril::peridb
