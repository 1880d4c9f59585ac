/*
 * Puts port mappings into words: a table cell, a one-line problem, a JSON array of nodes, or the
 * reason a value is refused. IdentityPortText, IdentityProblem and MatchesJson work from a
 * posix::PortPath that has already been resolved. IdentityProblemsNow resolves the ports itself,
 * hands each result to IdentityProblem and keeps the lines that are not empty. PortValueProblem
 * takes the text of a value instead of a port and lets the parser for that kind of value judge it.
 */
#include "cli/port_resolution.h"

#include <vector>

#include "base/ascii_text.h"
#include "base/port_names.h"
#include "cli/output.h"
#include "common/escape.h"
#include "ports/registry_edit.h"
#include "ports/target.h"

namespace tandril::cli {
namespace {

// Three nodes a, b and c read "a, b and c", two read "a and b", and an empty list gives an empty
// string. Index 0 is tested first, so a single node, which is also the last one, gets no
// separator.
std::string NodeList(const std::vector<std::string> &nodes) {
  std::string list;
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    list += (i == 0 ? "" : i + 1 == nodes.size() ? " and " : ", ") + host::EscapeText(nodes[i]);
  }
  return list;
}

}  // namespace

std::string IdentityPortText(const posix::PortPath &port) {
  const std::string identity = host::EscapeText(port.identity);
  // Tested before the status, so a value that does not parse shows its parse error whatever status
  // it carries.
  if (port.origin == posix::PortPathOrigin::kBadIdentity) {
    return "none: " + identity + " is no valid identity, " +
           std::string(posix::IdentityErrorText(port.identityError)) + " (the port opens nothing)";
  }
  switch (port.status) {
    case posix::PortPathStatus::kOk:
      return identity + " -> " + host::EscapeText(port.path);
    case posix::PortPathStatus::kNoMatch:
      return identity + " -> no such printer attached now (the port is empty)";
    case posix::PortPathStatus::kAmbiguous:
      return identity + " -> " + std::to_string(port.matches.size()) +
             " printers match: " + NodeList(port.matches) + " (the port fails)";
    // Leaves the switch for the return below it, which names the identity without a reason.
    case posix::PortPathStatus::kInvalid:
      break;
  }
  return identity + " (the port opens nothing)";
}

std::string IdentityProblem(std::string_view portName, const posix::PortPath &port) {
  const std::string name(portName);
  if (port.origin == posix::PortPathOrigin::kBadIdentity) {
    return name + " is mapped to " + port.identity + ", which is no valid identity: " +
           std::string(posix::IdentityErrorText(port.identityError));
  }
  // Several matches are the one status reported here. An identity that resolves, or that no
  // printer matches, gets the empty result, as does a port of another origin.
  if (port.origin == posix::PortPathOrigin::kIdentity &&
      port.status == posix::PortPathStatus::kAmbiguous) {
    std::string nodes;
    for (std::size_t i = 0; i < port.matches.size(); ++i) {
      nodes += (i == 0 ? "" : i + 1 == port.matches.size() ? " and " : ", ") + port.matches[i];
    }
    return name + " is mapped to " + port.identity + ", which " +
           std::to_string(port.matches.size()) + " printers match: " + nodes +
           "; the port opens none of them until its terms name one printer";
  }
  return {};
}

std::vector<std::string> IdentityProblemsNow(int index) {
  std::vector<std::string> problems;
  for (int i = 0; i < kPortCount; ++i) {
    // An index outside the range, such as -1, filters nothing, so all ports are checked; with
    // index 1 the others are skipped before they are resolved.
    if (index >= 0 && index < kPortCount && i != index) {
      continue;
    }
    std::string problem = IdentityProblem(kPortNames[i], posix::DevicePathFor(i));
    if (!problem.empty()) {
      problems.push_back(std::move(problem));
    }
  }
  return problems;
}

std::string MatchesJson(const posix::PortPath &port) {
  std::vector<std::string> items;
  // A resolved port contributes its path, and the loop adds whatever matches are listed; with
  // neither, the array is empty.
  if (port.status == posix::PortPathStatus::kOk) {
    items.push_back(host::JsonQuote(port.path));
  }
  for (const std::string &node : port.matches) {
    items.push_back(host::JsonQuote(node));
  }
  return JsonArray(items);
}

// The first check that applies decides. Identity and socket values return from their own branch,
// so they never reach the test for a leading slash.
std::string PortValueProblem(const std::string &value) {
  // The quoting refuses a control character, which would break the file's line structure,
  // and anything but well-formed UTF-8.
  if (posix::QuoteRegistryString(value).empty()) {
    return "not UTF-8 text without control characters";
  }
  if (posix::IsIdentityValue(value)) {
    const posix::IdentityParse parse = posix::ParsePortIdentity(value);
    if (parse.error != posix::IdentityError::kNone) {
      std::string problem(posix::IdentityErrorText(parse.error));
      if (!parse.term.empty()) {
        problem += " at '" + host::EscapeText(parse.term) + "'";
      }
      return problem;
    }
    return {};
  }
  if (StartsWithIgnoringCase(value, ports::kSocketScheme)) {
    const ports::ParsedTarget parsed = ports::ParseTarget(value);
    return parsed.outcome.ok() ? std::string() : host::EscapeText(parsed.outcome.text);
  }
  // The module opens exactly this path whatever its working directory.
  if (value.empty() || value.front() != '/') {
    return "neither an absolute path, printer:KEY:VALUE;... nor socket://HOST[:PORT]";
  }
  return {};
}

}  // namespace tandril::cli
