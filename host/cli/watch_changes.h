// What tandril watch logs after each discovery: one line per printer that came or went.
#pragma once

#include <string>
#include <vector>

#include "common/database.h"

namespace tandril::cli {

// A line for each peripheral in `after` and not in `before` ("LPT1: ZQ Marlin attached
// (id 3, Tandril)") and each in `before` and not in `after` ("... detached"), by port then
// identifier; the same identifier on the same port is no change. Printer and database texts
// are escaped.
[[nodiscard]] std::vector<std::string> ChangeLines(const std::vector<host::Peripheral> &before,
                                                   const std::vector<host::Peripheral> &after);

}  // namespace tandril::cli
