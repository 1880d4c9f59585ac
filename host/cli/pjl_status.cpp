#include "cli/pjl_status.h"

#include "base/ascii_text.h"

namespace tandril::cli {
namespace {

constexpr char kFormFeed = '\f';
constexpr std::string_view kHeader = "@PJL INFO STATUS";
// Nine decimal digits always fit in 32 bits.
constexpr std::size_t kMaxCodeDigits = 9;

std::string_view Trim(std::string_view text) {
  constexpr std::string_view kBlank = " \t\r";
  const std::size_t first = text.find_first_not_of(kBlank);
  if (first == std::string_view::npos) {
    return {};
  }
  const std::size_t last = text.find_last_not_of(kBlank);
  return text.substr(first, last - first + 1);
}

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
  const std::size_t equals = line.find('=');
  if (equals == std::string_view::npos) {
    return;
  }
  const std::string_view key = Trim(line.substr(0, equals));
  const std::string_view value = Trim(line.substr(equals + 1));
  // The first of a repeated field counts.
  if (EqualsIgnoringCase(key, "CODE") && !status.code) {
    status.code = ParseCode(value);
  } else if (EqualsIgnoringCase(key, "DISPLAY") && !status.display) {
    status.display = ParseDisplay(value);
  } else if (EqualsIgnoringCase(key, "ONLINE") && !status.online) {
    status.online = ParseOnline(value);
  }
}

// Parses one block (the bytes before a form feed); true when it is an INFO STATUS answer.
bool ParseBlock(std::string_view block, PjlStatus &status) {
  bool inAnswer = false;
  while (!block.empty()) {
    const std::size_t lineEnd = block.find('\n');
    const std::string_view line =
        Trim(lineEnd == std::string_view::npos ? block : block.substr(0, lineEnd));
    block.remove_prefix(lineEnd == std::string_view::npos ? block.size() : lineEnd + 1);
    if (!inAnswer) {
      // Stray bytes before the header line (a half-read earlier message) are passed over.
      inAnswer = EqualsIgnoringCase(line, kHeader);
    } else {
      ParseField(line, status);
    }
  }
  return inAnswer;
}

}  // namespace

PjlStatusScan FindPjlStatus(std::string_view bytes) {
  PjlStatusScan scan;
  std::size_t start = 0;
  while (start < bytes.size()) {
    const std::size_t feed = bytes.find(kFormFeed, start);
    if (feed == std::string_view::npos) {
      break;
    }
    PjlStatus status;
    if (ParseBlock(bytes.substr(start, feed - start), status)) {
      scan.found = true;
      scan.status = std::move(status);
      scan.end = feed + 1;
      return scan;
    }
    start = feed + 1;
  }
  return scan;
}

}  // namespace tandril::cli
