// How a port named by its printer reads for people and scripts: what it resolves to now,
// and the one line that says why it opens nothing.
#pragma once

#include <string>
#include <vector>

#include "ports/port_map.h"

namespace tandril::cli {

// The table cell of a port whose value is an identity (origin kIdentity or kBadIdentity):
// the identity, then what it resolves to now. Escaped: the value is the administrator's.
[[nodiscard]] std::string IdentityPortText(const posix::PortPath &port);

// For an identity port that opens nothing now: one line saying why, naming every printer
// that matches when there are several; empty otherwise. Not escaped: for Fail, which does.
[[nodiscard]] std::string IdentityProblem(std::string_view portName, const posix::PortPath &port);

// IdentityProblem of each port (only `index` when it is 0..2) as the module resolves it now.
[[nodiscard]] std::vector<std::string> IdentityProblemsNow(int index);

// The JSON array of the nodes an identity port matches now (one when it resolves).
[[nodiscard]] std::string MatchesJson(const posix::PortPath &port);

// A value `tandril config port` may store: an absolute path, or an identity that parses.
// Empty when it may; else what is wrong, for the error line.
[[nodiscard]] std::string PortValueProblem(const std::string &value);

}  // namespace tandril::cli
