/*
 * Picks a printer's status answer out of the bytes read from its port. FindBlock cuts the bytes at
 * form feeds, ParseBlock looks for a header line in each block, and ParseField fills the status
 * from the KEY=VALUE lines after it. The first block with an accepted header is the result; the
 * two public functions differ just in the headers they accept. Bytes after the last form feed are
 * left unparsed, since that block may still be arriving.
 */
#include "common/pjl_status.h"

#include <span>

#include "base/ascii_text.h"

namespace tandril::host {
namespace {

constexpr char kFormFeed = '\f';
constexpr std::string_view kInfoHeader = "@PJL INFO STATUS";
constexpr std::string_view kDeviceHeader = "@PJL USTATUS DEVICE";
// Nine decimal digits always fit in 32 bits.
constexpr std::size_t kMaxCodeDigits = 9;

// Dropping the carriage return lets lines ending in CR LF compare equal to the headers and
// keywords.
std::string_view Trim(std::string_view text) {
  constexpr std::string_view kBlank = " \t\r";
  const std::size_t first = text.find_first_not_of(kBlank);
  if (first == std::string_view::npos) {
    return {};
  }
  const std::size_t last = text.find_last_not_of(kBlank);
  return text.substr(first, last - first + 1);
}

// The whole value must be digits: 10001 gives 10001, while an empty value, "10 001" or ten digits
// give nothing.
std::optional<std::uint32_t> ParseCode(std::string_view value) {
  if (value.empty() || value.size() > kMaxCodeDigits) {
    return std::nullopt;
  }
  std::uint32_t code = 0;
  for (const char c : value) {
    if (c < '0' || c > '9') {
      return std::nullopt;
    }
    code = code * 10 + static_cast<std::uint32_t>(c - '0');
  }
  return code;
}

// The search for the closing quote runs from the end, so quotes inside the text stay: "TRAY "A"
// EMPTY" becomes TRAY "A" EMPTY. A value without an opening quote is taken whole.
std::string ParseDisplay(std::string_view value) {
  if (value.empty() || value.front() != '"') {
    return std::string(value);
  }
  value.remove_prefix(1);
  const std::size_t close = value.rfind('"');
  // An unclosed quote keeps the rest of the line rather than losing the text.
  return std::string(close == std::string_view::npos ? value : value.substr(0, close));
}

std::optional<bool> ParseOnline(std::string_view value) {
  if (EqualsIgnoringCase(value, "TRUE")) {
    return true;
  }
  if (EqualsIgnoringCase(value, "FALSE")) {
    return false;
  }
  return std::nullopt;
}

void ParseField(std::string_view line, PjlStatus &status) {
  // The first equals sign splits the line, so a display text may hold others.
  const std::size_t equals = line.find('=');
  if (equals == std::string_view::npos) {
    return;
  }
  const std::string_view key = Trim(line.substr(0, equals));
  const std::string_view value = Trim(line.substr(equals + 1));
  // The first of a repeated field counts.
  if (EqualsIgnoringCase(key, "CODE") && !status.code) {
    // A code that does not parse leaves the field unset, so a later CODE line can still fill it.
    status.code = ParseCode(value);
  } else if (EqualsIgnoringCase(key, "DISPLAY") && !status.display) {
    status.display = ParseDisplay(value);
  } else if (EqualsIgnoringCase(key, "ONLINE") && !status.online) {
    status.online = ParseOnline(value);
  }
}

// Parses one block (the bytes before a form feed); true when it starts with one of
// `headers`.
bool ParseBlock(std::string_view block, std::span<const std::string_view> headers,
                PjlStatus &status) {
  bool inAnswer = false;
  while (!block.empty()) {
    const std::size_t lineEnd = block.find('\n');
    const std::string_view line =
        Trim(lineEnd == std::string_view::npos ? block : block.substr(0, lineEnd));
    // `line` is a view of the caller's bytes, not of `block`, so it stays valid after this step.
    // Moving past the line end is also what ends the loop.
    block.remove_prefix(lineEnd == std::string_view::npos ? block.size() : lineEnd + 1);
    if (!inAnswer) {
      // Stray bytes before the header line (a half-read earlier message) are passed over.
      for (const std::string_view header : headers) {
        inAnswer = inAnswer || EqualsIgnoringCase(line, header);
      }
    } else {
      ParseField(line, status);
    }
  }
  return inAnswer;
}

PjlStatusScan FindBlock(std::string_view bytes, std::span<const std::string_view> headers) {
  PjlStatusScan scan;
  std::size_t start = 0;
  while (start < bytes.size()) {
    const std::size_t feed = bytes.find(kFormFeed, start);
    if (feed == std::string_view::npos) {
      break;
    }
    // A fresh status for each block keeps fields of a rejected one out of the result.
    PjlStatus status;
    if (ParseBlock(bytes.substr(start, feed - start), headers, status)) {
      scan.found = true;
      scan.status = std::move(status);
      // One past the form feed, where a search for the next answer can start: a feed at offset 30
      // gives 31.
      scan.end = feed + 1;
      return scan;
    }
    start = feed + 1;
  }
  return scan;
}

}  // namespace

PjlStatusScan FindPjlStatus(std::string_view bytes) {
  constexpr std::string_view kHeaders[] = {kInfoHeader};
  return FindBlock(bytes, kHeaders);
}

PjlStatusScan FindPjlDeviceStatus(std::string_view bytes) {
  constexpr std::string_view kHeaders[] = {kInfoHeader, kDeviceHeader};
  return FindBlock(bytes, kHeaders);
}

}  // namespace tandril::host
