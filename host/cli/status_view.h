// Showing a printer's PJL status: plain lines for people, one JSON object for scripts.
#pragma once

#include <string>

#include "common/pjl_status.h"

namespace tandril::cli {

// "CODE     10001\nDISPLAY  00 READY\nONLINE   TRUE\n"; a missing field shows "-". The
// display text is escaped.
[[nodiscard]] std::string StatusLines(const host::PjlStatus &status);

// {"code":10001,"display":"00 READY","online":true}, null for a missing field, plus "raw"
// when `raw` is not empty.
[[nodiscard]] std::string StatusJson(const host::PjlStatus &status, const std::string *raw);

}  // namespace tandril::cli
