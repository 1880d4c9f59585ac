// This host's name in the rows of a store.
#pragma once

#include <span>

namespace tandril::peridb {

// Writes this host's name into out: $TANDRIL_HOST_ID, else the first line of
// /etc/machine-id, else the host name. Both stores keep it as text, so a name that is not
// well-formed UTF-8, or does not fit out, is refused: DB_ERROR_OPEN with the reason
// recorded and out left empty. DB_OK otherwise.
[[nodiscard]] int LocalHostId(std::span<char> out);

}  // namespace tandril::peridb
